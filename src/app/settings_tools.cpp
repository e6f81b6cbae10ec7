// Outside programs and MCP servers the agents may call: the two lists of
// the session state and their checks.
#include <algorithm>

#include "app/app.h"
#include "app/settings.h"
#include "core/json.h"
#include "core/text.h"

namespace tevako::app {

namespace {

// The view is read only once the status is known to be ok, so after an update it shows the changed
// state. Early refusals pass through here as well.
core::Result<View> viewOr(App& app, core::Status s) {
  if (!s.ok()) return std::move(s).error();
  return app.view();
}

bool endsWithExe(std::string_view path) {
  const std::string lower = core::text::lower(path);
  // The length test comes first because size() - 4 would wrap around for a shorter path.
  // Lower-casing lets "Tool.EXE" pass.
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0;
}

constexpr std::string_view kBadHeaders = R"(请求头格式错误，应为 JSON 对象，如 {"Authorization":"Bearer xxx"})";

// The headers text as a map: "" (after trimming) is no headers; anything
// else must be a JSON object of strings.
core::Result<std::map<std::string, std::string>> parseHeaders(std::string_view text) {
  std::map<std::string, std::string> out;
  const std::string_view trimmed = core::text::trim(text);
  if (trimmed.empty()) return out;
  core::Result<core::json::Json> j = core::json::parse(trimmed);
  if (!j.ok() || !j->is_object()) return errString(kBadHeaders);
  for (const auto& [k, v] : j->items()) {
    // One value that is not a string, as in {"X":1}, refuses the whole text; no partial map is
    // returned.
    if (!v.is_string()) return errString(kBadHeaders);
    out[k] = v.get<std::string>();
  }
  return out;
}

}  // namespace

core::Result<View> App::AddExtTool() {
  std::shared_ptr<deskshell::Shell> sh = shell();
  if (!sh) return viewOr(*this, errString("窗口还没准备好"));
  deskshell::OpenFilesOptions opts;
  opts.title = "选择外部工具 exe（可多选）";
  opts.filters = {{"可执行文件 (*.exe)", "*.exe"}};
  // The dialog holds this page call, never the state lock.
  core::Result<std::vector<std::string>> picked = sh->openFiles(opts);
  if (!picked.ok()) return viewOr(*this, std::move(picked).error());
  // Nothing was picked, so the view is returned without touching the state.
  if (picked->empty()) return view();
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    for (const std::string& raw : *picked) {
      const std::string path(core::text::trim(raw));
      // The ending is checked here whatever the dialog's filter let through. An unfit path is
      // skipped silently and the remaining ones are still added.
      if (path.empty() || !endsWithExe(path)) continue;
      // The search also sees paths pushed earlier in this loop, so a path picked twice is stored
      // once.
      if (std::find(st.ExtTools.begin(), st.ExtTools.end(), path) != st.ExtTools.end()) continue;
      st.ExtTools.push_back(path);
    }
    return st;
  });
  return viewOr(*this, std::move(s));
}

core::Result<View> App::RemoveExtTool(const std::string& path) {
  const std::string p(core::text::trim(path));
  if (p.empty()) return viewOr(*this, errString("路径不能为空"));
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    // std::erase returns how many entries went; zero means the path was not listed, and the caller
    // gets an error instead of an unchanged view.
    if (std::erase(st.ExtTools, p) == 0) return errString("没有这个工具");
    return st;
  });
  return viewOr(*this, std::move(s));
}

std::vector<std::string> App::ListExtTools() { return snapshot().ExtTools; }

// The name is the key: an existing server of that name is changed in place and keeps its position,
// otherwise a new one goes to the end. All input is checked before update, so a refusal never
// reaches the state.
core::Result<View> App::AddMCPServer(const std::string& name, const std::string& url, const std::string& headers) {
  const std::string n(core::text::trim(name));
  if (n.empty()) return viewOr(*this, errString("请填写名称"));
  const std::string u(core::text::trim(url));
  if (u.empty()) return viewOr(*this, errString("请填写 HTTP 地址"));
  if (!u.starts_with("http://") && !u.starts_with("https://")) {
    return viewOr(*this, errString("地址必须以 http:// 或 https:// 开头"));
  }
  core::Result<std::map<std::string, std::string>> h = parseHeaders(headers);
  if (!h.ok()) return viewOr(*this, std::move(h).error());
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    for (session::MCPServer& srv : st.MCPServers) {
      if (srv.Name != n) continue;
      srv.URL = u;
      // Empty headers, from blank text or "{}", leave the stored ones alone and change only the
      // URL. A non-empty set replaces them all, so a header left out of it is dropped.
      if (!h->empty()) {
        // A value sent back as the mask the page was shown keeps the
        // stored secret of that header.
        std::map<std::string, std::string> next = *h;
        for (auto& [k, v] : next) {
          const auto old = srv.Headers.find(k);
          // With "Bearer abc" stored, a returned "Bearer ******" matches and the stored value is
          // kept. The comparison needs maskHeaderValue because keepMasked would mask the scheme
          // word too and never match this form.
          if (old != srv.Headers.end() && v == maskHeaderValue(old->second)) v = old->second;
        }
        srv.Headers = std::move(next);
      }
      return st;
    }
    st.MCPServers.push_back({n, u, *h});
    return st;
  });
  return viewOr(*this, std::move(s));
}

core::Result<View> App::RemoveMCPServer(const std::string& name) {
  const std::string n(core::text::trim(name));
  if (n.empty()) return viewOr(*this, errString("名称不能为空"));
  core::Status s = update([&](session::State st) -> core::Result<session::State> {
    // Erases by exact, case-sensitive name after trimming; the count tells a real removal from an
    // unknown name.
    const size_t removed =
        std::erase_if(st.MCPServers, [&](const session::MCPServer& srv) { return srv.Name == n; });
    if (removed == 0) return errString("没有这个 MCP Server");
    return st;
  });
  return viewOr(*this, std::move(s));
}

// Only the copy handed out is masked; the session state keeps the real header values, which
// AddMCPServer needs to recognise a returned mask.
std::vector<session::MCPServer> App::ListMCPServers() { return maskedServers(snapshot().MCPServers); }

}  // namespace tevako::app
