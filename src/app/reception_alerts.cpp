// Visitor intents and translations on the organisation's chat model, the
// unread alerts, the tray and the desktop notices.
#include "app/app.h"
#include "app/store_closer.h"
#include "app/reception_desk.h"
#include "core/text.h"
#include "deskshell/notice.h"
#include "reception/intent.h"
#include "reception/store.h"

namespace tevako::app {

namespace {

constexpr std::chrono::seconds kIntentTimeout{90};
constexpr std::chrono::seconds kTranslateTimeout{60};

core::Result<std::string> complete(const core::Context& ctx, const kernel::llm::Remote& model,
                                   std::string system, std::string user) {
  std::vector<agentfw::Message> msgs(2);
  msgs[0].role = agentfw::Role::kSystem;
  msgs[0].content = std::move(system);
  msgs[1].role = agentfw::Role::kUser;
  msgs[1].content = std::move(user);
  auto reply = model.Complete(ctx, msgs, {}, true);
  if (!reply.ok()) return std::move(reply).error();
  return std::string(core::text::trim(reply->Text));
}

}  // namespace

kernel::llm::Remote App::receptionModel() {
  // The organisation chat model, the same one the chat runs on.
  ReceptionDesk& d = rx();
  return d.seams.model ? d.seams.model() : chatRemote();
}

// ---- intents ----

void App::enqueueReceptionIntent(const std::vector<std::string>& uuids) { rx().intent->enqueue(uuids); }

void App::runIntent(const std::string& uuid) {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) {
    ReceptionDesk& d = rx();
    if (d.seams.wait) {
      (void)d.seams.wait(context(), kIntentStoreRetry);
    } else {
      (void)context().sleepFor(kIntentStoreRetry);
    }
    return;
  }
  StoreCloser closer{*store};
  (void)refreshIntent(uuid, *store);
}

core::Status App::refreshIntent(const std::string& uuid, const localfs::Store& store) {
  auto stale = reception::ReceptionIntentStale(store, uuid);
  if (!stale.ok()) return std::move(stale).error();
  if (!stale->Stale) return {};
  kernel::llm::Remote model = receptionModel();
  // Not ready: the visitor stays stale and is looked at when queued again.
  if (!model.Ready()) return {};
  auto v = reception::GetReception(store, uuid);
  if (!v.ok()) return std::move(v).error();
  auto msgs = reception::ListReceptionMessages(store, uuid);
  if (!msgs.ok()) return std::move(msgs).error();
  auto reply = complete(context().withTimeout(kIntentTimeout), model, std::string(reception::kIntentInstruction),
                        reception::intentMaterial(*v, *msgs));
  if (!reply.ok()) return std::move(reply).error();
  // The mark is the one taken before the call: a message that came in
  // meanwhile leaves the intent stale for the next queuing.
  return reception::SetReceptionIntent(store, uuid, *reply, stale->Mark.MessageID, stale->Mark.Fingerprint);
}

// ---- translation ----

core::Result<std::string> App::TranslateReception(const std::string& text) {
  const std::string t(core::text::trim(text));
  if (t.empty()) return errString("没有可翻译的内容");
  return translateReception(t);
}

core::Result<std::string> App::translateReception(const std::string& text) {
  kernel::llm::Remote model = receptionModel();
  if (!model.Ready()) return errString("翻译模型还没准备好");
  auto reply = complete(context().withTimeout(kTranslateTimeout), model, reception::translationInstruction(text), text);
  if (!reply.ok()) return std::move(reply).error();
  if (reply->empty()) return errString("没有得到译文");
  return reply;
}

// ---- unread alerts ----

int64_t App::receptionUnreadCount() {
  core::Result<localfs::Store> store = receptionFiles();
  if (!store.ok()) return 0;
  StoreCloser closer{*store};
  return reception::ReceptionUnread(*store).valueOr(0);
}

int64_t App::ReceptionUnreadCount() {
  const int64_t n = receptionUnreadCount();
  setReceptionTray(n);
  return n;
}

void App::publishReceptionUnread(int64_t unread) {
  setReceptionTray(unread);
  if (shell()) emit("reception-badge", std::to_string(unread));
}

void App::alertReception(const std::string& name, const std::string& text, const std::string& key) {
  const int64_t unread = receptionUnreadCount();
  // The tray and the badge follow the store, also for an alert then dropped.
  publishReceptionUnread(unread);
  if (!rx().alerts.shouldAlert(key)) return;
  const std::string shortText = reception::shortenAlertText(text);
  showReceptionToast(name, shortText);
  if (!shell()) return;
  core::json::Writer w;
  w.beginObject();
  w.key("name").string(name);
  w.key("text").string(shortText);
  w.key("unread").string(std::to_string(unread));
  w.endObject();
  emit("reception-alert", w.take());
}

// ---- tray and notices ----

void App::startTray() {
  ReceptionDesk& d = rx();
  std::lock_guard lock(d.trayMu);
  if (d.tray) return;
  deskshell::TrayOptions o;
  o.id = std::string(reception::kNoticeApp);
  if (d.lastLook.iconPng.empty()) {
    reception::TrayState st = reception::trayState(0);
    d.lastLook = {reception::trayIconNormal(), st.title, st.tooltip};
  }
  o.look = d.lastLook;
  o.onActivate = [this] { ShowMain(); };
  o.entries.push_back({"显示主界面", "打开窗口", [this] { ShowMain(); }});
  o.entries.push_back({"退出", "结束程序", [this] {
                         // Ends the tray's loop (stop is idempotent), then the
                         // shell's, which ends the process.
                         ReceptionDesk& desk = rx();
                         {
                           std::lock_guard l(desk.trayMu);
                           if (desk.tray) desk.tray->stop();
                         }
                         if (auto sh = shell()) sh->quit();
                       }});
  d.tray = deskshell::Tray::start(std::move(o));
}

void App::setReceptionTray(int64_t unread) {
  ReceptionDesk& d = rx();
  reception::TrayState st = reception::trayState(unread);
  deskshell::TrayLook look{st.unread ? reception::trayIconUnread() : reception::trayIconNormal(), st.title,
                           st.tooltip};
  {
    std::lock_guard lock(d.trayMu);
    d.lastLook = look;
    if (d.tray) d.tray->setLook(look);
  }
  if (d.seams.trayLook) d.seams.trayLook(look);
}

void App::showReceptionToast(const std::string& title, const std::string& body) {
  const std::string t = title.empty() ? std::string(reception::kNoticeDefaultTitle) : title;
  ReceptionDesk& d = rx();
  if (d.seams.notice) {
    d.seams.notice(t, body);
    return;
  }
  deskshell::showNotice({std::string(reception::kNoticeApp), t, body});
}

}  // namespace tevako::app
