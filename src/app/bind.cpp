// The page calls of the application core, the site login and the chat.
#include "app/bind.h"

namespace tevako::app {

// Fills the binding table with the calls the page can make, each a small lambda that forwards to a
// method of App. bindMethod looks the name up in the method table: with no row, or a row marked
// Caller, the body runs on the calling thread; otherwise it runs through background().Do and the
// caller gets its result. The other bind helpers add their own calls to the same table. The
// lambdas hold a bare this, so the App must outlive any call made through the bindings.
void App::bindMethods(deskshell::Bindings& b) {
  // GetState returns a plain View. It is wrapped in a Result because bindMethod builds the return
  // type from an error when background().Do fails.
  bindMethod(b, "GetState", [this] { return core::Result<View>(GetState()); });
  bindMethod(b, "SetLang", [this](std::string lang) { return SetLang(lang); });
  bindMethod(b, "SetTheme", [this](std::string theme) { return SetTheme(theme); });
  // HideToTray's own result is not passed on. The lambda returns a Status because bindMethod keeps
  // the result in a std::optional, which cannot hold void, and needs a type that can carry an
  // error.
  bindMethod(b, "HideToTray", [this] {
    HideToTray();
    return core::Status();
  });
  bindMethod(b, "ShowMain", [this] {
    ShowMain();
    return core::Status();
  });
  bindWorkspaceMethods(b);
  bindJobMethods(b);
  bindSettings(b);
  bindReceptionMethods(b);
  bindMethod(b, "SubmitDomain", [this](std::string domain) { return SubmitDomain(domain); });
  bindMethod(b, "SiteLogo", [this] { return SiteLogo(); });
  bindMethod(b, "LoadCaptcha", [this] { return LoadCaptcha(); });
  bindMethod(b, "SiteSSOStatus", [this] { return SiteSSOStatus(); });
  // bindMethod deduces the call's signature from this lambda, so changing a parameter's type or
  // position changes what the binding is registered with.
  bindMethod(b, "PasswordLogin",
             [this](std::string account, std::string password, std::string captchaID, int64_t x, int64_t y) {
               return PasswordLogin(account, password, captchaID, x, y);
             });
  bindMethod(b, "BeginSiteSSOLogin", [this] { return BeginSiteSSOLogin(); });
  bindMethod(b, "Logout", [this] { return Logout(); });
  bindMethod(b, "LogoutSite", [this](std::string domain) { return LogoutSite(domain); });
  bindIdentityMethods(b);
  bindMethod(b, "SwitchAccount", [this](int64_t index) { return SwitchAccount(index); });
  bindMethod(b, "SendChat", [this](std::string text) { return SendChat(text); });
  bindMethod(b, "BeginAddLogin", [this] { return BeginAddLogin(); });
  bindMethod(b, "ConnectSiteOrigin", [this](std::string text) { return ConnectSiteOrigin(text); });
  bindMethod(b, "SelectQuibSite", [this](std::string uuid) { return SelectQuibSite(uuid); });
  bindMethod(b, "StopChat", [this] {
    StopChat();
    return core::Status();
  });
  bindMethod(b, "ResetChatSession", [this] { return ResetChatSession(); });
  bindMethod(b, "SettleWork",
             [this](std::string workID, std::string action) { return SettleWork(workID, action); });
  bindMethod(b, "ChatHistory", [this] { return ChatHistory(); });
  bindMethod(b, "UndoTurn", [this](std::string turnId) { return UndoTurn(turnId); });
  bindMethod(b, "ModelTracePage", [this](int64_t offset, int64_t limit) { return ModelTracePage(offset, limit); });
  // The return type is spelled out because the macro may return early with an error, before the
  // rows are turned into JSON text and parsed back into a value.
  bindMethod(b, "ModelTrace", [this]() -> core::Result<core::json::Json> {
    TEVAKO_ASSIGN_OR_RETURN(std::vector<kernel::llm::ModelTrace> rows, ModelTrace());
    return core::json::parse(traceRowsJson(rows));
  });
  bindMethod(b, "SyncProgress", [this] { return core::Result<SyncReport>(SyncProgress()); });
  bindMethod(b, "CancelSync", [this] {
    CancelSync();
    return core::Status();
  });
  bindMethod(b, "PullAfterMove", [this] {
    PullAfterMove();
    return core::Status();
  });
  bindMethod(b, "StartSiteMove",
             [this](std::string url, int64_t depth, bool images, bool videos, bool files, bool copy) {
               return StartSiteMove(url, depth, images, videos, files, copy);
             });
  bindMethod(b, "SiteMoveStatus", [this](std::string id) { return SiteMoveStatus(id); });
  bindMethod(b, "AnswerDelete", [this](std::string answer) {
    AnswerDelete(answer);
    return core::Status();
  });
}

}  // namespace tevako::app
