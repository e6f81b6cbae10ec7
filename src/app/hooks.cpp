// The kernel's hooks into the application: one runner per site folder with
// every hook bound from the application, the model pickers, the progress
// events, the delete authorisation, the window commands and the server
// call.
#include <filesystem>
#include <utility>

#include "app/app.h"
#include "app/store_closer.h"
#include "app/models.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "httpx/url.h"
#include "kernel/catalog/catalog.h"
#include "kernel/llm/window.h"
#include "kernel/run/errors.h"

namespace tevako::app {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The tool environment's names for a model the pickers found nothing for.
kernel::llm::Remote none() { return {}; }

}  // namespace

// ---- the runner of the site ----

std::shared_ptr<kernel::run::Runner> App::currentRunner() const {
  std::lock_guard lock(agentMu_);
  return agent_;
}

core::Result<std::shared_ptr<kernel::run::Runner>> App::kernelRunner() {
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return std::move(store).error();
  std::string dir = store->Root;
  (void)store->Close();

  std::lock_guard lock(agentMu_);
  if (agent_ && agentDir_ == dir) {
    bindRunner(*agent_);
    return agent_;
  }
  if (agent_) {
    // The old site is left before the new one opens: its pending
    // experience dropped, its state saved and its blocks database closed.
    agent_->LeaveSite();
    if (agentBlocks_) (void)agentBlocks_->Close();
  }
  core::Result<kernel::memory::Blocks> blocks = kernel::memory::OpenBlocks(dir);
  if (!blocks.ok()) return std::move(blocks).error();
  auto owned = std::make_unique<kernel::memory::Blocks>(std::move(blocks).value());
  auto runner = std::make_shared<kernel::run::Runner>();
  runner->Dir = dir;
  runner->Blocks = owned.get();
  bindRunner(*runner);
  runner->LoadSitePortrait();
  runner->LoadSession();
  agent_ = runner;
  agentBlocks_ = std::move(owned);
  agentDir_ = dir;
  return runner;
}

void App::bindRunner(kernel::run::Runner& runner) {
  session::State st = snapshot();
  kernel::run::Hooks h;
  kernel::llm::Remote model = chatRemote();
  if (model.Ready()) h.Model = model;
  h.SiteOrigin = st.Origin;
  h.PreviewBase = PreviewBase();
  h.ExtToolPaths = st.ExtTools;
  for (const auto& m : st.MCPServers) h.MCPServers.push_back({m.Name, m.URL, m.Headers});
  h.LocalExtra = [this](std::string_view name, const std::vector<std::string>& args) {
    return localSessionCall(name, args);
  };
  h.ServerExec = [this](const core::Context& ctx, const kernel::tool::APIRequest& req) {
    return serverExec(ctx, req);
  };
  h.OnTool = [this](const kernel::guard::ToolNote& note) { onChatTool(note); };
  h.OnDelta = [this](std::string_view text) { onChatDelta(text); };
  h.AllowDelete = [this](const core::Context& ctx, std::string_view d) { return confirmDelete(ctx, d); };
  h.PickChat = [this](std::string_view) { return chatRemote(); };
  h.PaintPick = [this] { return pickPaintRemote(); };
  h.PaintNames = [this] { return listPaintNames(); };
  h.VisionPick = [this] { return pickVisionRemote(); };
  h.PickVector = [this] { return pickVectorRemote(); };
  runner.Bind(std::move(h));
}

// ---- models ----

kernel::llm::Remote App::chatRemote() {
  if (seams_.chatModel) return seams_.chatModel();
  return resolveChatQwenRemote();
}

kernel::llm::Remote App::remoteOf(const session::LLM& m) {
  kernel::llm::Remote r;
  std::string name(core::text::trim(m.Model));
  if (name.empty()) name = m.Name;
  r.Name = name;
  r.MaxContext = m.MaxContext >= 1 ? static_cast<int>(m.MaxContext) : kernel::llm::DefaultMaxContext(name);
  r.BaseURL = m.BaseURL;
  r.Token = m.Token;
  r.Vision = m.Image;
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return r;
  std::string origin = snapshot().Origin;
  (void)store->Close();
  r.Open = [origin](std::string_view path) -> core::Result<std::string> {
    core::Result<localfs::Store> s = localfs::openOrigin(origin, false);
    if (!s.ok()) return std::move(s).error();
    StoreCloser closer{*s};
    std::string rel = s->Resolve(core::text::trim(path));
    core::Result<std::string> abs = s->Abs(rel);
    if (!abs.ok()) return std::move(abs).error();
    core::Result<std::string> bytes = core::readFile(*abs);
    if (bytes.ok()) return bytes;
    // A picture the operator moved is still found by its name.
    std::string other = s->FindByBase(std::filesystem::path(rel).filename().string());
    if (!other.empty() && other != rel) {
      core::Result<std::string> otherAbs = s->Abs(other);
      if (otherAbs.ok()) {
        core::Result<std::string> b = core::readFile(*otherAbs);
        if (b.ok()) return b;
      }
    }
    return bytes;
  };
  return r;
}

kernel::llm::Remote App::pickVectorRemote() {
  session::State st = snapshot();
  if (std::optional<Slot> slot = findSlot("记忆向量")) {
    if (std::optional<session::LLM> m = agentModelOf(*slot, st)) return remoteOf(*m);
    for (const auto& m : st.Models) {
      if (usableFor(*slot, m)) return remoteOf(m);
    }
  }
  return none();
}

std::vector<session::LLM> App::paintModels() {
  session::State st = snapshot();
  std::vector<session::LLM> out;
  Slot paint{"配图", "", true, false};
  for (const auto& m : st.Models) {
    if (usableFor(paint, m)) out.push_back(m);
  }
  return out;
}

std::vector<std::string> App::listPaintNames() {
  std::vector<std::string> out;
  for (const auto& m : paintModels()) {
    std::string n(core::text::trim(m.Name));
    out.push_back(n.empty() ? m.Model : n);
  }
  return out;
}

kernel::llm::Remote App::pickPaintRemote() {
  session::State st = snapshot();
  if (std::optional<Slot> slot = findSlot("配图")) {
    if (std::optional<session::LLM> m = agentModelOf(*slot, st)) return remoteOf(*m);
  }
  std::string current = knownModel(st.Model, {}, st);
  for (const auto& m : paintModels()) {
    if (m.ID == current) return remoteOf(m);
  }
  return none();
}

kernel::llm::Remote App::pickVisionRemote() {
  session::State st = snapshot();
  auto sees = [](const session::LLM& m) {
    return !m.ID.empty() && m.ID != "official" && !m.Off && !core::text::trim(m.Token).empty() &&
           !core::text::trim(m.BaseURL).empty() && m.Image;
  };
  for (const auto& m : st.Models) {
    if (m.ID == st.Model && sees(m)) return remoteOf(m);
  }
  for (const auto& m : st.Models) {
    if (sees(m)) return remoteOf(m);
  }
  return none();
}

// ---- page events ----

void App::onChatTool(const kernel::guard::ToolNote& note) {
  emit("chat-tool", kernel::guard::toJson(note));
  if (note.Status == "done" && touchedFiles({note.Name + "：" + note.Line})) emit("resources");
}

void App::onChatDelta(std::string_view text) {
  if (core::text::trim(text).empty()) return;
  emit("chat-delta", core::json::quote(text));
}

// ---- delete authorisation ----

bool App::skipDeleteAsk(bool allowAlways, std::string_view description) {
  std::string_view d = core::text::trim(description);
  if (startsWith(d, "执行外部工具 ")) return true;
  if (!allowAlways) return false;
  if (startsWith(d, "退款") || startsWith(d, "更新订单快递") || startsWith(d, "覆盖全站")) return false;
  return startsWith(d, "删除");
}

core::Status App::confirmDelete(const core::Context& ctx, std::string_view description) {
  if (skipDeleteAsk(snapshot().DeleteAllow, description)) return {};
  // Without a window nobody can answer, and the turn's context never ends
  // by itself: refuse at once, as a time job does, instead of waiting for
  // good.
  if (!shell()) return core::Error(kernel::run::ErrDeleteCancelled);

  auto wait = std::make_shared<DeleteWait>();
  {
    std::lock_guard lock(chatMu_);
    deleteWait_ = wait;
  }
  struct End {
    App* app;
    std::shared_ptr<DeleteWait> wait;
    ~End() {
      {
        std::lock_guard lock(app->chatMu_);
        if (app->deleteWait_ == wait) app->deleteWait_.reset();
      }
      app->emit("delete-close");
    }
  } end{this, wait};
  core::Context::Registration onEnd = ctx.onDone([wait] {
    {
      std::lock_guard lock(wait->mu);
      wait->ended = true;
    }
    wait->cv.notify_all();
  });
  emit("delete-ask", core::json::quote(description));

  std::string answer;
  {
    std::unique_lock lock(wait->mu);
    wait->cv.wait(lock, [&] { return wait->answer.has_value() || wait->ended; });
    if (!wait->answer) {
      lock.unlock();
      if (std::optional<core::Error> e = ctx.err()) return *e;
      return core::Error(core::kCanceled);
    }
    answer = *wait->answer;
  }
  if (answer == "always") {
    return update([](session::State st) -> core::Result<session::State> {
      st.DeleteAllow = true;
      return st;
    });
  }
  if (answer == "confirm") return {};
  return core::Error(kernel::run::ErrDeleteCancelled);
}

void App::AnswerDelete(const std::string& answer) {
  std::shared_ptr<DeleteWait> wait;
  {
    std::lock_guard lock(chatMu_);
    wait = deleteWait_;
  }
  if (!wait) return;
  {
    std::lock_guard lock(wait->mu);
    if (wait->answer) return;  // the channel holds one answer; later ones are dropped
    wait->answer = answer;
  }
  wait->cv.notify_all();
}

// ---- window commands ----

core::Result<kernel::tool::LocalExtraReply> App::localSessionCall(std::string_view name,
                                                                  const std::vector<std::string>& args) {
  if (args.empty() || core::text::trim(args[0]).empty()) return core::Error("参数不足");
  if (name == kernel::catalog::kSetTheme) {
    std::string theme = session::NormalizeTheme(args[0]);
    core::Result<View> v = SetTheme(theme);
    if (!v.ok()) return std::move(v).error();
    return kernel::tool::LocalExtraReply{"界面风格已切换为" + theme, true};
  }
  if (name == kernel::catalog::kSwitchSite) {
    std::string t(core::text::trim(args[0]));
    int64_t index = 0;
    bool digits = !t.empty();
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) digits = false;
    for (; digits && i < t.size(); ++i) digits = t[i] >= '0' && t[i] <= '9';
    if (!digits || t.size() > 18) return core::Error("站点序号不是数字");
    index = std::stoll(t);
    core::Result<View> v = SwitchAccount(index);
    if (!v.ok()) return std::move(v).error();
    return kernel::tool::LocalExtraReply{"已切换管理站点", true};
  }
  if (name == kernel::catalog::kSetLang) {
    bool en = args[0] == "en";
    core::Result<View> v = SetLang(en ? "en" : "zh");
    if (!v.ok()) return std::move(v).error();
    return kernel::tool::LocalExtraReply{std::string("界面语言已切换为") + (en ? "英文" : "中文"), true};
  }
  return kernel::tool::LocalExtraReply{"", false};
}

// ---- the server call ----

core::Error App::needLogin(const core::Error& err) {
  if (err.is(errNotLoggedIn) || loginGone(err)) return core::Error(kernel::run::ErrNeedLogin);
  return err;
}


core::Result<std::string> App::serverExec(const core::Context& ctx, const kernel::tool::APIRequest& req) {
  core::Result<cms::Client> c = client();
  if (!c.ok()) return needLogin(c.error());
  if (!req.File.empty()) {
    core::Result<localfs::Store> store = files();
    if (!store.ok()) return std::move(store).error();
    std::string rel = store->Resolve(req.File);
    core::Result<std::string> abs = store->Abs(rel);
    (void)store->Close();
    if (!abs.ok()) return std::move(abs).error();
    core::Result<std::string> bytes = core::readFile(*abs);
    if (!bytes.ok()) return std::move(bytes).error();
    core::Result<std::string> r =
        c->Upload(ctx, req.Path, std::filesystem::path(*abs).filename().string(), *bytes);
    if (!r.ok()) return needLogin(r.error());
    return r;
  }
  if (req.Download) {
    core::Result<std::string> r = c->readBody(ctx, c->Origin + "/api" + req.Path);
    if (!r.ok()) return needLogin(r.error());
    return r;
  }
  std::string path = req.Path;
  if (req.Query && !req.Query->empty()) {
    httpx::Query q;
    for (const auto& [k, v] : *req.Query) q[k] = {v};
    path += "?" + httpx::encodeQuery(q);
  }
  bool rawJSON = !core::text::trim(req.JSON).empty();
  // The text is sent as written (numbers stay byte for byte), once it is
  // known to be JSON; it wins over the form fields.
  if (rawJSON && !core::json::parseValue(req.JSON).ok()) return core::Error("请求体不是 JSON");
  core::Result<std::string> r = [&]() -> core::Result<std::string> {
    if (rawJSON) return c->DoJSONText(ctx, req.Method, path, req.JSON);
    if (req.Body && !req.Body->empty()) {
      core::json::OrderedJson body = core::json::OrderedJson::object();
      for (const auto& [k, v] : *req.Body) body[k] = v;
      return c->DoJSON(ctx, req.Method, path, body);
    }
    return c->DoJSON(ctx, req.Method, path);
  }();
  if (!r.ok()) return needLogin(r.error());
  return r;
}

}  // namespace tevako::app
