// The application object: the one App the page is bound to.
//
// App owns the session state (read only through snapshot, changed only
// through update), the background worker, the shell's context and the
// per-site kernel runner. Every exported method (upper camel case) is a
// page call; the table of them is names.h. The concerns of the program
// hang their own state on App and keep their code in files of their own
// beside this one (state, view, chat, models, …), each reaching the
// session state only through snapshot and update.
//
// Threads: every page call runs on a thread of its own, so every method is
// safe against concurrent calls. Locks taken here are listed beside the
// members they guard; none is held across a network call or a question to
// the operator.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/chat.h"
#include "app/history.h"
#include "app/errors.h"
#include "app/jobs.h"
#include "app/presets.h"
#include "app/identity_login.h"
#include "app/org_models.h"
#include "app/quib_sites.h"
#include "app/settings.h"
#include "app/sync.h"
#include "app/signin.h"
#include "app/view.h"
#include "app/workspace.h"
#include "cms/client.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "deskshell/bindings.h"
#include "deskshell/shell.h"
#include "httpx/client.h"
#include "kernel/llm/remote.h"
#include "kernel/memory/blocks.h"
#include "kernel/run/runner.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"
#include "kernel/llm/remote.h"
#include "kernel/run/runner.h"
#include "quib/client.h"
#include "reception/records.h"
#include "selfupdate/page.h"
#include "selfupdate/update.h"
#include "session/state.h"
#include "worker/worker.h"

namespace tevako::httpx {
class LoopbackServer;
struct LoopbackRequest;
struct LoopbackReply;
}  // namespace tevako::httpx

namespace tevako::app {

struct ReceptionDesk;
struct ReceptionSeams;

// What App takes from the world, replaceable by tests. The program uses
// the defaults.
struct Seams {
  // Reads and writes the session files (session::Load, session::Save).
  std::function<core::Result<session::State>()> loadSession;
  std::function<core::Status(const session::State&)> saveSession;
  // The organisation chat model of a turn and of the agents' model picks;
  // unset: the one the organisation route resolves.
  std::function<kernel::llm::Remote()> chatModel;
  // The HTTP client of the program's own calls (model listings) with the
  // given time limit; unset: httpx::NewHTTPClient.
  std::function<httpx::Client(std::chrono::milliseconds)> http;
  // "now", for the names of the copies kept of unreadable session files
  // and for the time jobs.
  const core::Clock* clock = &core::systemClock();
  // Told the name of each start-up step as it begins; empty in the program.
  std::function<void(std::string_view step)> startupStep;
  // The address the preview server listens on.
  std::string previewHost = "127.0.0.1";
  // The management client of a centre base URL for the update check and
  // install; unset: quib::New.
  std::function<quib::Client(std::string_view baseURL)> managementClient;
  // How long the start-up's update check waits before asking.
  std::chrono::steady_clock::duration updateCheckPause = selfupdate::kStartupCheckPause;
  // How long the time-job scheduler waits between two scans.
  std::chrono::steady_clock::duration schedulerTick = kSchedulerTick;
  // Runs the turn of one time-job run on its runner; unset: the kernel's
  // own turn.
  std::function<core::Result<kernel::run::AgentReply>(kernel::run::Runner& runner, const core::Context& ctx,
                                                      const std::string& text)>
      jobTurn;
};

class App {
 public:
  App();
  explicit App(Seams seams);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- page calls of the application core ----

  // The view.
  View GetState();
  // Lang := "en" for exactly "en", else "zh". The view, or the update's error.
  core::Result<View> SetLang(const std::string& lang);
  // Theme := the normalised name. The view, or the update's error.
  core::Result<View> SetTheme(const std::string& theme);
  // Hides the window (the process and the tray stay); nothing without a shell.
  void HideToTray();
  // Un-minimises the window, then shows it; nothing without a shell.
  void ShowMain();

  // Registers the page calls built so far on `b`, each running where the
  // method table (names.h) says: the ones marked for the worker run their
  // body through background().Do and wait for it.
  void bindMethods(deskshell::Bindings& b);
  // The page calls of the settings (models, slots, outside tools, update).
  void bindSettings(deskshell::Bindings& b);
  // Binds one page call by its row of the method table (bind.h): a method
  // marked for the worker runs its body through background().Do and the
  // call waits; any other runs on the page call's thread. `fn` returns
  // core::Result<R> or core::Status.
  template <class F>
  void bindMethod(deskshell::Bindings& b, std::string_view name, F fn);

  // ---- loopback preview and pasted images (preview_server.cpp, paste.cpp) ----

  // Starts the preview server if needed: base + "/", or "" without one.
  std::string PreviewBase();
  // The site path of the best file of that base name in the current site;
  // "" when there is none or the store cannot be opened.
  std::string FindAsset(const std::string& name);
  // Stores a pasted image (Base64, or a data URL) as a new file of the
  // paste folder and returns its site path; "resources" is emitted. Errors:
  // "没有图片内容" for no bytes, the Base64 decoder's, the store's (no site,
  // a locked path, a write error); nothing is written or emitted then. An
  // existing file is never overwritten.
  core::Result<std::string> SavePastedImage(const std::string& fileName, const std::string& ext,
                                            const std::string& data);
  // Starts the preview server the first time it is called (also when that
  // first start fails: a failure is logged "预览服务" and never retried).
  void startPreview();
  // The preview URL of a site path, "" without a server.
  std::string previewURL(std::string_view rel);

  // ---- model presets and managed models (settings_models.cpp) ----
  //
  // The changing calls answer the fresh view, or their error: "请选择模型",
  // "请填写 token", "请至少选择一种能力", "不能修改官方模型", "不能删除官方模型",
  // "没有这个模型", "暂无可用的组织 Qwen 模型", "这个模型已关闭", or the
  // update's. Input is checked before anything changes; a token sent back as
  // the mask ManagedModels showed keeps the stored one.

  // The 50 presets in table order.
  std::vector<ModelPreset> ModelPresets();
  // Adds the preset's entry, or refreshes the existing one (its switch and
  // context size stay); an empty current model id becomes the preset id.
  core::Result<View> AddModel(const std::string& presetID, const std::string& token, bool text, bool image,
                              bool video, bool vector, bool paint);
  // Changes the entry `modelID`. With another preset's id the entry becomes
  // that preset's, moves to the end of the list keeping its switch, drops
  // any entry that already had that id, and the current model id and the
  // agent slots follow it. An entry made from no preset may change only its
  // token and capabilities, with its own id as preset id.
  core::Result<View> UpdateModel(const std::string& modelID, const std::string& presetID, const std::string& token,
                                 bool text, bool image, bool video, bool vector, bool paint);
  // Every stored entry but "official" and ""-ids, in stored order, tokens
  // masked.
  std::vector<ManagedModel> ManagedModels();
  // Removes the entry; a current model id naming it falls back (knownModel)
  // and the agent slots naming it are cleared.
  core::Result<View> DeleteModel(const std::string& modelID);
  // Switches an entry, or with "official" or "" the organisation route, then
  // re-checks the current model id (knownModel).
  core::Result<View> SetModelEnabled(const std::string& modelID, bool on);
  // The current model id becomes an organisation Qwen chat model: the given
  // one when it is one, else the organisation's pick.
  core::Result<View> SetModel(const std::string& modelID);
  // Clears the current site runner's paint-down marks; errors are ignored.
  void clearPaintDown();

  // ---- agent model slots (settings_slots.cpp) ----

  // One row per slot (kernel::agent::ModelSlots) with its options and its
  // still valid choice.
  std::vector<AgentModelRow> AgentModels();
  // Stores (or, with an empty id, clears) one slot's choice and answers the
  // fresh rows, or the refusal: "没有这个 Agent", "组织模型不能用于配图或记忆向量",
  // "组织模型已关闭或不可用", "这个模型不能出图或已关闭", "这个模型不能出向量或已关闭",
  // "这个模型不能对话或已关闭", or the update's error.
  core::Result<std::vector<AgentModelRow>> SetAgentModel(const std::string& slot, const std::string& modelID);

  // ---- outside programs and MCP servers (settings_tools.cpp) ----

  // Asks for program files in the shell's native dialog and appends each
  // new trimmed path ending in ".exe" (any case). "窗口还没准备好" without a
  // shell; the dialog's error as it is; a cancel changes nothing.
  core::Result<View> AddExtTool();
  // "路径不能为空", "没有这个工具".
  core::Result<View> RemoveExtTool(const std::string& path);
  std::vector<std::string> ListExtTools();
  // Adds a server or changes the one of that name: its address, and its
  // headers only when the new ones hold any. "请填写名称", "请填写 HTTP 地址",
  // "地址必须以 http:// 或 https:// 开头", or the header format message. A
  // header value sent back as its mask keeps the stored value.
  core::Result<View> AddMCPServer(const std::string& name, const std::string& url, const std::string& headers);
  // "名称不能为空", "没有这个 MCP Server".
  core::Result<View> RemoveMCPServer(const std::string& name);
  // The servers with their header values masked.
  std::vector<session::MCPServer> ListMCPServers();

  // ---- self-update (update.cpp) ----

  // The installed version, "" when "VERSION" cannot be read.
  std::string AppVersion();
  // The settings menu's check (selfupdate::CheckOnDemand).
  core::Result<selfupdate::CheckResult> CheckForUpdate();
  // Installs `version` (the latest when empty) and, with a shell, shows the
  // restart toast and quits (selfupdate::ApplyFromPage); a call while an
  // install runs fails at once with "正在升级，请稍候".
  core::Status ApplyUpdate(const std::string& version);
  // Queues the start-up's update check on the worker; it ends early when
  // the application goes away.
  void kickUpdateCheck();
  // ---- the site workspace: resources (resources.cpp) ----
  //
  // Every operation works on the current site's store (files), released
  // when it ends on every path, and on its CMS (client). Store and CMS
  // errors come back unchanged; CMS errors pass loginGone first.

  // The store's tree of the current site.
  core::Result<std::vector<localfs::Node>> LocalResources();
  core::Result<std::vector<localfs::Node>> ResourceTree();
  // The file prepared for the page (stripBinary) with its versions.
  core::Result<localfs::File> OpenResource(const std::string& resource);
  // The editor's explicit save: a new version when the content changed,
  // then SaveResource; else nothing is written.
  core::Result<localfs::File> CommitEdit(const std::string& resource, const std::string& content,
                                         const std::string& title, const std::string& path,
                                         const std::string& metaLine);
  // Writes a file; a linked page goes to the CMS first and is rewritten
  // from its answer. Changed text of a linked document queues the deletion
  // of its server copy.
  core::Result<localfs::File> SaveResource(const std::string& resource, const std::string& content,
                                           const std::string& title, const std::string& path,
                                           const std::string& metaLine);
  core::Result<localfs::File> OpenVersion(const std::string& resource, int64_t version);
  core::Result<localfs::File> DeleteVersion(const std::string& resource, int64_t version);
  // A new empty file (under 网页: a draft); a taken name gets the first
  // free "name (n)" instead, so no file is ever emptied.
  core::Result<localfs::File> CreateResourceFile(const std::string& folder, const std::string& name);
  core::Status MakeResourceDir(const std::string& parent, const std::string& name);
  // Copies the files the operator picks into `folder`; "resources", then
  // the uploads of what landed in 物料 or 文档 are queued.
  core::Status ImportResourceFiles(const std::string& folder);

  // ---- drafts and pages on the CMS (pages.cpp) ----

  core::Result<DropToPagesResult> DropToPages(const std::string& source, const std::string& folder,
                                              bool overwrite);
  core::Result<localfs::File> ConfirmDraft(const std::string& path);
  core::Status SetPagePath(const std::string& path, const std::string& sitePath);
  core::Status SetInNav(const std::string& path, bool on);

  // ---- moves, copies, renames, deletes and locks (moves.cpp) ----

  // Moves into `folder`. A file whose name is taken there is not replaced
  // unless `overwrite`: the answer asks first (needOverwrite, name).
  core::Result<DropToPagesResult> MoveResource(const std::string& source, const std::string& folder,
                                               bool overwrite);
  core::Result<std::string> CopyResource(const std::string& source, const std::string& folder);
  core::Status RenameResource(const std::string& path, const std::string& name);
  core::Status DeleteResource(const std::string& path);
  core::Status SetResourceLock(const std::string& path, bool locked);

  // ---- the CMS page calls of the workspace (site_cms.cpp) ----

  core::Result<cms::PageDetail> createPage(std::string_view title, std::string_view path);
  core::Result<cms::PageDetail> savePage(std::string_view uuid, std::string_view title, std::string_view path,
                                         std::string_view content, std::string_view metaLine);
  core::Result<cms::PageDetail> renamePage(std::string_view uuid, std::string_view title);
  core::Status deletePage(std::string_view uuid);
  core::Result<std::vector<cms::PageItem>> listPages();
  // The site-login check of workspace calls: the error to return when
  // `err` means the site login is gone (it has then been dealt with), else
  // none.
  std::optional<core::Error> siteLoginGone(const core::Error& err);

  // ---- uploads and deletions of materials and documents (uploads.cpp) ----
  //
  // Each queues one job of the background worker and returns at once; the
  // outcome reaches the page as "toast" events, one summary per batch.

  void queueMaterialUpload(const std::vector<std::string>& paths);
  void queueDocUpload(const std::vector<std::string>& paths);
  void queueMaterialUploadPath(std::string_view path);
  void queueDocUploadPath(std::string_view path);
  void queueDocDelete(std::string_view uuid, std::string_view name);
  void queueDocDeleteLinks(const std::vector<localfs::DocLink>& links);
  // The kernel's DropKnowledge hook: queues the deletion of the server
  // copies of the documents linked at or under `paths` (collected here).
  void dropLinkedDocs(const std::vector<std::string>& paths);
  // The batches themselves (run on the worker).
  void uploadMaterials(const std::vector<std::string>& paths);
  void uploadKnowledge(const std::vector<std::string>& paths);
  void deleteKnowledgeLinks(const std::vector<localfs::DocLink>& links);
  // "toast" with {"key":key,"name":name}; nothing for an empty key.
  void noteToast(std::string_view key, std::string_view name);

  // ---- start-up ----

  // The shell's start-up callback, in this order: keep the shell; start the
  // preview server; load the
  // session state (a load error is logged "读取会话" and the loader's empty
  // state is used with its theme normalised, unsaved; otherwise the theme
  // is normalised and saved, and when that save fails the state is kept as
  // loaded); make the worker; start the tray and the time-job scheduler;
  // queue the update check; adopt a remembered
  // token of the same site; with a token, queue the saved-login check
  // followed by a restart of the admin link.
  // No failure stops the sequence and nothing waits for a job.
  void startup(std::shared_ptr<deskshell::Shell> shell);

  // ---- the session state ----

  // A copy of the session state, taken under the state lock.
  session::State snapshot() const;

  // The one way to change the session state. `change` gets a copy and
  // returns it changed, or an error; it runs under the state lock, so it
  // only transforms the record (no network, no file work) and must not
  // call snapshot or update (a nested update fails with errNestedUpdate;
  // a nested snapshot sees the committed state). The changed copy gets its
  // theme normalised and is saved; only when the change and the save both
  // succeed does it become the state. A failed save is logged "保存会话"
  // with the previous origin and returned; the state stays as it was.
  //
  // A run whose session files could not be loaded first keeps copies of
  // them ("<name>.bad-<UTC time>"), so the loader's empty state never
  // replaces unreadable logins and models; when those copies cannot be
  // made, every save of the run is refused with errSavesRefused.
  using Change = std::function<core::Result<session::State>(session::State)>;
  core::Status update(const Change& change);

  // Puts an already loaded state in place without saving it (the
  // command-line mode, which runs none of the start-up).
  void installState(session::State st);

  // ---- site access ----

  // The local store of the current origin, page index refreshed; the
  // caller closes it. The store's errors as they are.
  core::Result<localfs::Store> files();

  // A client of the current site's CMS. Without a token first tries
  // adoptSameSiteToken. errNotLoggedIn without both origin and token.
  core::Result<cms::Client> client();

  // Reuses a remembered token of the same site (host, scheme and port) when
  // the current login has none; the origin is kept. True when a token is
  // present afterwards; "auth-back" is sent when one was adopted.
  bool adoptSameSiteToken();

  // ---- site sign-in (site_signin.cpp) ----
  //
  // Direct sign-in to one site with its own account. Every state change
  // goes through update; when update fails its error is returned and the
  // state stays as it was.

  // Checks a typed domain: "没有域名，请先在运营中心完成站点部署" (unreadable)
  // or "这个域名不是生成式官网，请确认站点已在运营中心部署完成" (not a managed
  // site) as installHint, with origin and login cleared. Otherwise the
  // origin is stored; the current login stays only when it is for exactly
  // this origin and the site still accepts it (its token is sent nowhere
  // else). Another failure of that check: its error, nothing stored.
  core::Result<DomainResult> SubmitDomain(const std::string& domain);
  // The current site's logo as a data URL; "" without an origin or a logo.
  core::Result<std::string> SiteLogo();
  // "请先填写站点域名" without an origin; the site's answer or error.
  core::Result<cms::Slide> LoadCaptcha();
  core::Result<cms::SSOStatus> SiteSSOStatus();
  // Signs in with account and password (both trimmed) and the captcha
  // answer. Refusals: "请先填写站点域名", "请填写账号（手机号或邮箱）和密码",
  // "账号或密码不对", "验证码不对，请再拖一次", "站点已关闭本地登录", else the
  // site's error; then acceptToken.
  core::Result<View> PasswordLogin(const std::string& account, const std::string& password,
                                   const std::string& captchaID, int64_t x, int64_t y);
  // Signs in through the site's SSO in the system browser, waiting up to
  // 300 s on the calling thread. A newer attempt (or cancelSiteSSOLogin)
  // ends this one with "登录已取消，请重试"; it waits at most 3 s for the
  // older one to end.
  core::Result<View> BeginSiteSSOLogin();
  // Cancels a running site SSO attempt, if any (identity logout).
  void cancelSiteSSOLogin();
  // Verifies `token` with the site of `origin` (the origin it was obtained
  // from), then stores the login for that origin, remembers the site in
  // the sites file and restarts the admin link. "还没有可用的登录" without a
  // token or origin; a refused token gets loginGone's verdict.
  core::Result<View> acceptToken(const std::string& origin, const std::string& token);
  // Empties Origin, Token, Username and Perms.
  core::Status clearOrigin();
  // Forgets the current login (its remembered account too); Origin stays.
  core::Result<View> Logout();
  // Forgets every remembered login of the domain's bare host, and the
  // current login when it is for that host. "缺少站点域名" for no host.
  core::Result<View> LogoutSite(const std::string& domain);

  // ---- site entry and login upkeep (site_entry.cpp) ----

  // Re-checks the stored site login with the site: a refused login goes
  // through loginGone, an unreachable site keeps it (logged "核对登录"); a
  // confirmed one is remembered, "auth-back" sent and the admin link
  // restarted.
  void refreshSavedLogin();
  // Clears origin and login (remembered accounts stay) and stops the admin
  // link.
  core::Result<View> BeginAddLogin();
  // Chooses the site of a typed address (https when no scheme is typed)
  // for a direct sign-in: remembered in the sites file, known by the
  // management service's id when it lists the domain; the login is
  // cleared and the admin link stopped. "请填写有效的站点域名", "缺少站点域名".
  // Bound to run on the worker.
  core::Result<View> ConnectSiteOrigin(const std::string& text);
  // Enters a site of the management service's list: an initialised cloud
  // site the identity may enter through its management session (the
  // session's error is returned, the site then chosen for a direct
  // sign-in), any other by choosing "https://" + its domain for a direct
  // sign-in. The list's error, "缺少站点域名". Bound to run on the worker.
  core::Result<View> SelectQuibSite(const std::string& uuid);

  // Counting only remembered accounts that hold a token, the one at
  // `index` becomes the current login; "没有这个登录" when there is none.
  core::Result<View> SwitchAccount(int64_t index);
  // When `err` is the site client's own status error (not wrapped) of 401,
  // or 403 with exactly "客户账号不能进入": logged "核对登录"; a renewed cloud
  // site session answers "本站会话已过期，请重试当前操作"; otherwise the
  // account is dropped and the token cleared (the origin stays),
  // "auth-back" sent, the admin link stopped and "登录已失效" returned (or
  // the update's error). Any other error: none,
  // the caller goes on with its error.
  std::optional<core::Error> loginGone(const core::Error& err);

  // ---- identity sign-in and profile (identity_login.cpp) ----

  // Signs in at the identity provider through the system browser (at most
  // 300 s); a running attempt is cancelled first ("登录已取消，请重试") and
  // waited for at most 3 s. A still valid login answers the view at once.
  // On success the tokens and profile are stored, the local sites are
  // claimed on a thread of their own and the view has identityFresh set.
  // Errors: the centre file's, the configuration message, the identity
  // client's, or the update's.
  core::Result<View> BeginIdentityLogin();
  // Re-reads the profile from userinfo (the token refreshed when needed).
  core::Result<View> RefreshIdentityProfile();
  // Cancels a running sign-in, clears the identity and the current site
  // login (remembered logins and the last identity stay), empties the
  // organisation-key and site-list caches and stops the admin link.
  core::Result<View> LogoutIdentity();
  // The stored access token is set and not within 60 s of its expiry (an
  // expiry of 0 or less never ends).
  bool identitySessionValid();
  // The access token for the management service, refreshed (one refresh
  // at a time, re-checked once the refresh is this caller's) when 60 s or
  // less remain and a refresh token is stored. "尚未登录 Identity" without a
  // login; a failed refresh clears the identity: "Identity 已过期，请重新登录".
  core::Result<std::string> ensureIdentityToken();

  // ---- managed sites and members (quib_sites.cpp) ----

  // The management client of the centre base URL, without a token:
  // "缺少中心地址（center.json 的 center_base_url）" without one.
  core::Result<quib::Client> quibBaseClient();
  // The same with the identity access token (ensureIdentityToken).
  core::Result<quib::Client> quibIdentityClient();
  // A management-service 401 clears the identity and reads "Identity 已失效，
  // 请重新登录"; any other error is returned unchanged.
  core::Error wrapQuibIdentity(const core::Error& err);
  // The sites of the signed-in identity in the service's order (flags
  // false); none without an identity login. With `useCache` a list of the
  // same subject fetched within 30 s is reused.
  core::Result<std::vector<QuibSiteView>> listQuibSitesFromCenter(bool useCache);
  // Through the cache: "站点不在本机或云端列表中" for a uuid not listed.
  core::Result<QuibSiteView> lookupQuibSiteByUUID(std::string_view uuid);
  // Through the cache; among several sites of the domain the last entered
  // one, else the first. "还没有关联站点，请到运营中心绑定后再同步",
  // "缺少站点域名", "该域名不在你的站点列表中".
  core::Result<QuibSiteView> lookupQuibSiteByDomain(std::string_view domain);
  std::string cachedOrgUUIDForSite(std::string_view uuid) const;
  void invalidateQuibSitesListCache();
  // Claims every locally known managed site with its management key; stops
  // at a 401, goes on after any other refusal. Runs on a thread of its own.
  void autoClaimLocalSites();

  // The page calls; all but CreateQuibSite run on the worker.
  core::Result<std::vector<QuibSiteView>> ListQuibSites();
  core::Result<QuibSiteView> GetQuibSite(const std::string& uuid);
  core::Result<QuibSiteView> CreateQuibSite(const std::string& domain, const std::string& displayName,
                                            const std::string& label);
  core::Result<QuibSiteView> UpdateQuibSite(const std::string& uuid, const std::string& displayName,
                                            const std::string& label);
  core::Status DeleteQuibSite(const std::string& uuid);
  core::Result<std::vector<quib::Member>> ListQuibMembers(const std::string& uuid);
  core::Result<quib::Member> InviteQuibMember(const std::string& uuid, const std::string& sub);
  core::Status RemoveQuibMember(const std::string& uuid, const std::string& sub);
  core::Result<quib::Site> TransferQuibSite(const std::string& uuid, const std::string& newOwnerSub);
  core::Result<std::vector<quib::Profile>> QuibIdentityProfiles(const std::vector<std::string>& subs);
  void bindIdentityMethods(deskshell::Bindings& b);

  // ---- cloud site session (cloud_session.cpp) ----

  // Opens a management session for a listed, initialised cloud site and
  // stores it as the current site login (and a remembered one). The token
  // goes only to an https origin (http only on a loopback host) of the
  // site's own host. Nothing changes on an error.
  core::Status establishQuibSiteSession(std::string_view uuid);
  // Re-opens the session of the last cloud site; on success the admin link
  // is restarted and "auth-back" sent.
  bool refreshQuibSiteSession();

  // ---- organisation models (org_models.cpp) ----

  core::Result<std::string> resolveSiteOrgUUID(const session::State& st);
  // The member key and model names of the organisation, from the cache
  // (30 min) or fetched under the key lock.
  core::Result<std::pair<std::vector<std::string>, quib::MemberLlmKey>> ensureMemberKeyAndModels(
      std::string_view orgUUID);
  core::Result<std::vector<std::string>> listMemberModels();
  // The organisation's models for the page; none on any failure (then none
  // for 15 s without asking again).
  std::vector<ModelBrief> memberModelBriefs();
  core::Result<kernel::llm::Remote> officialRemoteWithModel(std::string_view name);
  // The organisation's Qwen chat model, or an empty Remote.
  kernel::llm::Remote resolveChatQwenRemote();
  // Empties the member key cache and the listing failure mark.
  void clearOfficialKeyCache();

  // ---- the shell ----

  // Sends a page event; nothing without a shell (the command-line mode).
  void emit(std::string_view name, std::string_view payloadJson = "");
  // The shell kept by startup; null without one.
  std::shared_ptr<deskshell::Shell> shell() const;
  // The application's context: the root of the contexts of page calls and
  // chat turns.
  const core::Context& context() const { return ctx_; }

  // The process log line "站点=… 步骤=… 原因=…".
  void logStep(std::string_view site, std::string_view step, std::string_view reason) const;

  // The worker, made with two threads on first use.
  worker::Worker& background();

  // ---- pull sync and site move (sync.cpp, site_move.cpp) ----
  //
  // A pull belongs to the login the session names when it starts: its
  // origin and token are read once, its CMS client and store are that
  // site's, and it stops (reported as cancelled, then pulled again for the
  // session's new site) once the session's origin or token changes.

  // Queues one pull of the current site unless its login is incomplete, a
  // pull is queued or running, or this origin has been pulled completely.
  void kickPageSync();
  // Forgets the completely pulled origin, so the next kick pulls again.
  void resetSync();
  // The last report sent (empty before the first pull).
  SyncReport SyncProgress();
  // Cancels the running pull; nothing when none runs.
  void CancelSync();
  // Pulls again after a site move: at once, or when the running pull ends.
  void PullAfterMove();
  // Starts the CMS's crawl import of `url` and answers its id. Refusals:
  // kMoveNeedWebURL, kMoveBadDepth (the copy flag makes depth 3 with all
  // fetch options); else the client's error, a lost login as loginGone's.
  core::Result<std::string> StartSiteMove(const std::string& url, int64_t depth, bool images, bool videos,
                                          bool files, bool copy);
  // The crawl import's progress; errors as StartSiteMove's.
  core::Result<cms::SiteMoveView> SiteMoveStatus(const std::string& id);

  // ---- the view ----

  View view();


  // ---- time jobs (jobs_ops.cpp, jobs_scheduler.cpp) ----

  // The current site's jobs in id order; no site store gives none.
  core::Result<std::vector<TimeJobView>> ListTimeJobs();
  // Switches a job; switching on recomputes its next run from now.
  core::Status ToggleTimeJob(int64_t id, bool enabled);
  // Settles the open work of the last run: "继续", "放弃", anything else
  // drops the hint.
  core::Status SettleTimeJob(int64_t id, const std::string& answer);
  // Deletes the job; a run under way goes on to its end and records nothing.
  core::Status DeleteTimeJob(int64_t id);
  // A chat message that, in mode "create" exactly, asks the agents for a
  // new time job: the text goes to SendChat after the line
  // kCreateJobLine and a line feed; any other mode sends it unchanged.
  core::Result<ChatTurn> CreateChat(const std::string& text, const std::string& mode);
  // The page rows of `jobs`, stored in `store`.
  std::vector<TimeJobView> timeJobViews(const localfs::Store& store, const std::vector<localfs::TimeJob>& jobs);
  // "timejobs" with the current site's rows; nothing without a shell, a
  // store or a readable list.
  void emitTimeJobs();

  // Creates the running set and starts the scan loop, once.
  void initScheduler();
  // One scan of the current site's due jobs: at most kMaxRunningJobs runs
  // under way, each posted to the worker.
  void tickOnce();
  // Whether job `id` of the site folder `dir` (of the current site when
  // empty) is under way.
  bool jobRunning(int64_t id, const std::string& dir = "");
  void clearJobRunning(const std::string& dir, int64_t id);
  // One run of `job`, stored in the site folder `dir` of `origin`, on a
  // runner of that folder whatever site is open by then.
  void executeTimeJob(const std::string& origin, const std::string& dir, const localfs::TimeJob& job);
  // Records a run's outcome; false when the job is gone or the write failed.
  bool finishTimeJob(const localfs::Store& store, int64_t id, std::string_view text);
  // After a recorded outcome (and the close hint): the job leaves the
  // running set and "timejobs" is sent.
  void announceJobEnd(const std::string& dir, int64_t id);

  // ---- visitor reception (reception_*.cpp) ----

  // The visitor list: the local rows at once, the CMS refreshed behind them.
  core::Result<std::vector<reception::ReceptionView>> RefreshReception();
  core::Result<std::vector<reception::ReceptionView>> ListReception(const std::string& filter);
  // A limit outside 1–200 becomes 80, a negative offset 0.
  core::Result<std::vector<reception::ReceptionView>> ListReceptionSlice(const std::string& filter, int64_t offset,
                                                                         int64_t limit);
  // The local rows of the first 100 uuids, in order, skipping empty,
  // repeated and unknown ones.
  core::Result<std::vector<reception::ReceptionView>> ListReceptionByUUIDs(const std::vector<std::string>& uuids);
  core::Result<std::vector<std::string>> SearchReception(const std::string& query);
  // Opens a conversation (read, badge, read mark) and queues its pull.
  core::Result<reception::ReceptionDetail> OpenReception(const std::string& uuid);
  core::Result<reception::ReceptionDetail> OpenReceptionQuiet(const std::string& uuid);
  // Conversation actions; the first four run on the worker (names.cpp).
  core::Status TakeoverReception(const std::string& uuid);
  core::Status ReleaseReception(const std::string& uuid);
  core::Status SendReception(const std::string& uuid, const std::string& text);
  core::Result<std::vector<reception::ReceptionTrail>> ReceptionTrail(const std::string& uuid);
  core::Status SetReceptionStar(const std::string& uuid, bool on);
  core::Status SetReceptionInvalid(const std::string& uuid, bool on);
  core::Status SetReceptionNote(const std::string& uuid, const std::string& note);
  core::Result<std::string> LookupGeoIP(const std::string& ip);
  // Chinese into English, anything else into Chinese, on the chat model.
  core::Result<std::string> TranslateReception(const std::string& text);
  // The unread total; the tray is set to match.
  int64_t ReceptionUnreadCount();

  // The current site's store for the reception (page index not refreshed).
  core::Result<localfs::Store> receptionFiles();
  core::Result<std::vector<reception::ReceptionView>> receptionList(std::string_view filter, int64_t limit,
                                                                    int64_t offset, const localfs::Store& store);
  void kickReceptionRefresh();
  core::Result<std::vector<reception::ReceptionView>> refreshReception();
  void kickReceptionPull(const std::string& uuid);
  core::Status pullReceptionMessages(const std::string& uuid, const localfs::Store& store);
  core::Result<reception::ReceptionDetail> openReceptionLocal(const std::string& uuid);
  void enqueueReceptionIntent(const std::vector<std::string>& uuids);
  core::Status refreshIntent(const std::string& uuid, const localfs::Store& store);
  core::Result<std::string> translateReception(const std::string& text);
  // The model intents and translations run on.
  kernel::llm::Remote receptionModel();

  // The admin live link: (re)started for the session's site login, stopped
  // when the login goes or changes.
  void kickAdminWS();
  void stopAdminWS();
  // Sends {"type","payload"} over the registered link ("接待长连未就绪"
  // without one).
  core::Status sendAdminWS(std::string_view type, const core::json::OrderedJson& payload);
  // One incoming message of the link, handled on the reader's thread.
  void handleAdminWSMessage(std::string_view bytes);
  void emitReceptionList();
  void emitReceptionRow(std::string_view uuid, const localfs::Store& store);
  void emitReceptionMessages(std::string_view uuid, const localfs::Store& store);

  // Unread alerts and the tray.
  void alertReception(const std::string& name, const std::string& text, const std::string& key);
  void publishReceptionUnread(int64_t unread);
  int64_t receptionUnreadCount();
  // Starts the tray (start-up); later calls do nothing.
  void startTray();
  void setReceptionTray(int64_t unread);
  void showReceptionToast(const std::string& title, const std::string& body);

  // Tests replace the model, the waits, the notices and the tray's sink.
  void setReceptionSeams(ReceptionSeams seams);
  void bindReceptionMethods(deskshell::Bindings& b);

  // ---- chat (chat_turn.cpp, records.cpp) ----

  // What the kernel answers for one turn: the reply (the partial one when
  // the turn stopped) and the error that stopped it, if any.
  struct TurnOutcome {
    kernel::run::AgentReply reply;
    std::optional<core::Error> err;
  };
  // Runs one turn of the kernel on a runner.
  using TurnFn =
      std::function<TurnOutcome(kernel::run::Runner& runner, const core::Context& ctx, const std::string& text)>;

  // The page's chat message: one turn on the organisation chat model
  // (chatRemote). While that model is not ready the answer is the
  // readiness hint (readinessHint, with the error of listMemberModels when
  // the route is on and the identity signed in), stored, and no turn
  // runs; otherwise
  // chatWith with the kernel's own turn. Errors: the runner's (no site
  // store) and a failed turn that is no stop.
  core::Result<ChatTurn> SendChat(const std::string& text);
  // SendChat; `notReady` (may be null) tells whether the answer is a
  // readiness hint rather than a turn.
  core::Result<ChatTurn> sendChat(const std::string& text, bool* notReady);
  // One chat message on a ready chat model through the turn gate, the turn
  // run by `turn` on the current site's runner: the busy reply while a turn
  // runs (not stored), a stopped turn with its partial tool rows (stored
  // unless it needs a login), or the finished turn (dialogue state saved,
  // stored). Only a failure that is no stop comes back as an error.
  core::Result<ChatTurn> chatWith(const std::string& text, const kernel::llm::Remote& model, const TurnFn& turn);
  // The turn that answers a message while the organisation chat model is
  // not ready, first matching reason first: the route switched off
  // (needModel), no identity login, the listing's error (`listError`),
  // else no Qwen model listed.
  static ChatTurn readinessHint(const session::State& st, const std::optional<core::Error>& listError);
  // Cancels the running turn's context; the gate stays closed until the
  // turn returns.
  void StopChat();
  // A new conversation session of the current site (the kernel's
  // ResetChat); refused while a turn runs.
  core::Status ResetChatSession();
  // The operator's word on an unfinished work ticket (the kernel's
  // SettleWork on the site's runner, then the round saved): its message.
  core::Result<std::string> SettleWork(const std::string& workID, const std::string& action);
  // One turn of the kernel (Runner::RunAgents), the turn chatWith runs.
  static TurnOutcome kernelTurn(kernel::run::Runner& runner, const core::Context& ctx, const std::string& text);

  // The turn gate: a cancellable context derived from the application's
  // and the gate closed, or none while a turn runs.
  std::optional<core::Context> beginChat();
  // Cancels the finished turn's context and opens the gate.
  void endChat() { cancelChat(true); }
  void cancelChat(bool clear);
  // Whether a turn runs (read under the chat lock).
  bool chatBusy() const;
  // The turn a kernel error stops with, or none when the error is no stop.
  static std::optional<ChatTurn> chatStopped(const core::Error& err);
  // The page's turn of a finished round; the round is kept (keepRound)
  // first, "resources" is sent when files changed and the turn is stored.
  ChatTurn turnOf(kernel::run::Runner* runner, const std::string& text, std::string note, std::string reply,
                  std::vector<std::string> questions, const std::vector<std::string>& results,
                  std::vector<std::string> changed);
  // The runner's last user text and reply (when the reply is not blank),
  // then SaveRound.
  core::Status keepRound(kernel::run::Runner* runner, const std::string& text, const std::string& reply);
  // Stores a turn as a "user" and an "agent" row of the site's chat table;
  // a blank text, or no site store, stores nothing; write failures only go
  // to the run log.
  void rememberChat(const std::string& text, const ChatTurn& turn);
  // One line of the current site's run log (title "运行"), with the
  // current runner's session, turn and work ids.
  void siteLog(std::string_view text);

  // ---- chat history, turn undo and model trace (history.cpp) ----

  // Every parsable chat row of the current site in id order, with role and
  // time from the row; an older history file is imported first (once) and
  // placeholder answers are repaired from the trace (once per folder and
  // run). No site store: an empty list.
  core::Result<std::vector<ChatRecord>> ChatHistory();
  // Undoes the workspace changes of turn `turnId` (a blank id: the last
  // turn), asking before high-risk compensations; refused while a turn
  // runs. The runner's marks of the turn are cleared and "resources" sent.
  core::Result<ChatUndo> UndoTurn(const std::string& turnId);
  // One page of the site's trace, counted back from the newest line; no
  // site store: an empty page.
  core::Result<TracePage> ModelTracePage(int64_t offset, int64_t limit);
  // The rows of the first page of 10.
  core::Result<std::vector<kernel::llm::ModelTrace>> ModelTrace();
  // Appends the rows of the legacy history file and renames it ".bak";
  // a missing or broken file is left as it is.
  void importChatFile(const localfs::Store& store);
  // Puts the reception agent's final words from the trace into agent rows
  // that kept only a placeholder; at most once per site folder and run.
  void fillMissedReplies(const localfs::Store& store);

  // ---- kernel hooks (hooks.cpp) ----

  // The runner of the current site folder: the same one while the folder
  // stays (re-bound on every call); a new one, bound and loaded, when the
  // site changed, after the old one left its site and closed its blocks.
  core::Result<std::shared_ptr<kernel::run::Runner>> kernelRunner();
  // Fills every hook of the runner afresh from the application.
  void bindRunner(kernel::run::Runner& runner);
  // The runner of the open site, or null (never made or already gone).
  std::shared_ptr<kernel::run::Runner> currentRunner() const;

  // The page's answer to "delete-ask"; dropped when nothing waits or an
  // answer is already there.
  void AnswerDelete(const std::string& answer);
  // Asks the operator before a deletion or other high-risk write (the
  // kernel's AllowDelete): allowed at once when skipDeleteAsk says so;
  // without a window refused at once with ErrDeleteCancelled (no one could
  // answer); otherwise "delete-ask", then the answer or the context's end,
  // then "delete-close". "always" is stored in the session first.
  core::Status confirmDelete(const core::Context& ctx, std::string_view description);
  static bool skipDeleteAsk(bool allowAlways, std::string_view description);
  // "chat-tool" with the note, and "resources" for a finished file change.
  void onChatTool(const kernel::guard::ToolNote& note);
  // "chat-delta" with a non-blank piece.
  void onChatDelta(std::string_view text);
  // The kernel's need-login error for a lost login (loginGone) or for a
  // call without one (errNotLoggedIn); any other error unchanged.
  core::Error needLogin(const core::Error& err);
  // One back-office request against the current site's CMS.
  core::Result<std::string> serverExec(const core::Context& ctx, const kernel::tool::APIRequest& req);
  // A stored model as a model endpoint, reading image attachments from the
  // current site.
  kernel::llm::Remote remoteOf(const session::LLM& m);
  kernel::llm::Remote pickVectorRemote();
  kernel::llm::Remote pickPaintRemote();
  std::vector<session::LLM> paintModels();
  std::vector<std::string> listPaintNames();
  kernel::llm::Remote pickVisionRemote();
  // The organisation chat model for a turn and for every agent.
  kernel::llm::Remote chatRemote();
  // The window commands of the UI tools: the theme, the language and the
  // remembered login to switch to.
  core::Result<kernel::tool::LocalExtraReply> localSessionCall(std::string_view name,
                                                               const std::vector<std::string>& args);

 private:
  // Keeps copies of the session files before the first save of a run that
  // could not load them; the result of that one try is kept for the run.
  // Expects stateMu_ held.
  core::Status protectUnreadableFiles();
  Seams seams_;
  core::Context ctx_ = core::Context::background().withCancel();  // cancelled by ~App

  mutable std::mutex shellMu_;
  std::shared_ptr<deskshell::Shell> shell_;  // guarded by shellMu_; set once by startup

  mutable std::mutex stateMu_;
  session::State st_;               // guarded by stateMu_
  bool loadFailed_ = false;         // guarded by stateMu_: this run's state is the loader's stand-in
  std::optional<core::Status> badCopies_;  // guarded by stateMu_: the one try at keeping copies

  // A delete question waiting for the page's answer (a channel of one).
  struct DeleteWait {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> answer;  // guarded by mu
    bool ended = false;                 // guarded by mu: the asking turn's context ended
  };

  mutable std::mutex chatMu_;
  bool chatBusy_ = false;                       // guarded by chatMu_
  std::optional<core::Context> chatCancel_;     // guarded by chatMu_: the running turn's context
  std::shared_ptr<DeleteWait> deleteWait_;      // guarded by chatMu_

  // The kernel of the open site folder. The runner is shared with the turn
  // that runs on it, so a site switch never frees it under a turn.
  mutable std::mutex agentMu_;
  std::shared_ptr<kernel::run::Runner> agent_;          // guarded by agentMu_
  std::unique_ptr<kernel::memory::Blocks> agentBlocks_;  // guarded by agentMu_; the runner borrows it
  std::string agentDir_;                                 // guarded by agentMu_

  // The time-job scheduler: made once by initScheduler, never replaced.
  void schedulerLoop();
  void stopScheduler();
  std::shared_ptr<SchedulerState> schedulerState() const;
  // Marks (dir, id) as under way unless it is, or kMaxRunningJobs are.
  enum class Mark { Taken, Busy, Full };
  Mark markJobRunning(const std::string& dir, int64_t id);
  // The runner of one job run in `dir`, with its blocks store.
  struct JobKernel;
  core::Result<std::unique_ptr<JobKernel>> jobRunner(const std::string& origin, const std::string& dir);
  // The hooks of a job's runner: the chat's, with no page notes and every
  // confirmed write refused.
  void bindJobRunner(kernel::run::Runner& runner, const std::string& origin);
  core::Result<kernel::run::AgentReply> runJobTurn(kernel::run::Runner& runner, const core::Context& ctx,
                                                   const std::string& text);
  void bindJobMethods(deskshell::Bindings& b);
  void noteJobClose(kernel::run::Runner& runner, const localfs::Store& store, int64_t id);
  mutable std::mutex schedMu_;
  std::shared_ptr<SchedulerState> scheduler_;  // guarded by schedMu_
  std::thread schedThread_;                    // guarded by schedMu_; joined by ~App

  // The pull sync (sync.cpp). syncMu_ is never held across a network or
  // store call or an emit.
  struct SyncRun;
  void syncPages();
  bool runSync();  // true when it stopped because the session left its login
  core::Result<bool> downloadPages(SyncRun& run, const std::vector<cms::PageItem>& pages);
  core::Status syncMaterials(SyncRun& run);
  core::Status syncDocuments(SyncRun& run);
  void failSync(SyncRun& run, std::string_view step, std::string_view text);
  void noteSync(int64_t current, int64_t total, std::string_view label);
  void markCancelled();
  void emitNamed(std::string_view title, std::vector<TaskStep> steps, bool done, bool failed);
  bool syncStopped(SyncRun& run);
  std::optional<core::Error> syncLoginGone(SyncRun& run, const core::Error& err);
  std::mutex syncMu_;
  bool syncing_ = false;                     // guarded by syncMu_: a pull is queued or running
  std::string syncedOrigin_;                 // guarded by syncMu_: the last origin pulled to its end
  bool resyncAfter_ = false;                 // guarded by syncMu_: pull once more when the run ends
  std::optional<core::Context> syncCancel_;  // guarded by syncMu_: the running pull's context
  int64_t syncCur_ = 0;                      // guarded by syncMu_
  int64_t syncTotal_ = 0;                    // guarded by syncMu_
  std::string syncLabel_;                    // guarded by syncMu_
  SyncReport syncRep_;                       // guarded by syncMu_: the last report sent
  // The site SSO attempt running, if any. At most one runs; its context is
  // cancelled by a newer attempt, which then waits for `siteSSOLoginDone_`.
  std::mutex siteSSOLoginMu_;
  // Closed (set) when its attempt has ended; waited on with a limit.
  struct SSOAttemptEnd {
    std::promise<void> close;
    std::shared_future<void> ended = close.get_future().share();
  };
  std::optional<core::Context> siteSSOLoginCancel_;   // guarded by siteSSOLoginMu_
  std::shared_ptr<SSOAttemptEnd> siteSSOLoginDone_;  // guarded by siteSSOLoginMu_

  std::once_flag bgOnce_;
  std::unique_ptr<worker::Worker> bg_;  // made once by background(), never replaced

  // Declared after the worker and the state, so destroyed before them:
  // its threads use them.
  ReceptionDesk& rx();
  void loopAdminWS(core::Context ctx, std::string origin, std::string token);
  core::Status holdAdminWS(const core::Context& ctx, const std::string& origin, const std::string& token);
  void onVisitorIM(const core::json::Value& payload);
  void onConversationUpdated(const core::json::Value& payload);
  void onHandlerUpdated(const core::json::Value& payload);
  void runPull(const std::string& uuid);
  void runIntent(const std::string& uuid);
  core::Result<std::vector<reception::ReceptionTrail>> fetchReceptionTrail(const std::string& uuid);
  std::once_flag rxOnce_;
  std::shared_ptr<ReceptionDesk> rx_;

  // One line of the site's run log for the workspace operations.
  void workspaceLog(std::string_view text);
  // Registers the page calls of the preview server and the workspace.
  void bindWorkspaceMethods(deskshell::Bindings& b);
  // Answers one request of the preview server (on the server's threads).
  void servePreview(const httpx::LoopbackRequest& req, httpx::LoopbackReply& reply);
  std::once_flag previewOnce_;
  std::string previewBase_;  // written once inside previewOnce_, read after startPreview
  // The identity sign-in attempt and the token refresh (identity_login.cpp).
  IdentityLoginGuard identityLogin_;
  std::mutex identityRefreshMu_;  // serialises the refresh of ensureIdentityToken; taken before stateMu_
  SiteListCache siteList_{seams_.clock};
  MemberKeyCache memberKeys_;
  // The claim threads of identity sign-ins; joined when App goes, before
  // what they use.
  std::mutex claimMu_;
  std::vector<std::jthread> claims_;  // guarded by claimMu_
  // Last member: destroyed first, so no request runs on a half-gone App.
  std::unique_ptr<httpx::LoopbackServer> preview_;
};

}  // namespace tevako::app
