/*
 * Finds the configured executables, asks each for its manifest, and offers the described actions
 * as tools. Everything starts at extToolMetas, which runs discovery on first use and keeps the
 * result in the Env's cache; Specs, Summary and RunExtTool all read that same list. A call goes
 * from the registry to RunExtTool, which finds the action, prepares the cache folder and
 * arguments, runs the program under a lock for its file name, then masks the output and collects
 * new images.
 */
#include "kernel/tool/capability/exttool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/llm/mask.h"
#include "kernel/tool/browser_cache.h"
#include "kernel/tool/capability/internal/ext_manifest.h"
#include "kernel/tool/capability/internal/extproc.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool {

// The outside programs of one Env (Env::extToolCache): the manifests found
// by the one discovery, and the built-in registry over the Env.
struct extToolCache {
  // The registry keeps this pointer without owning it. The cache is stored in the same Env, so the
  // Env must stay at its address while the cache exists.
  explicit extToolCache(Env* e) : registry(e) {}
  // Kept apart from `metas` because an empty list is a valid result: without the flag, an Env with
  // no usable program would repeat discovery on each request.
  bool discovered = false;
  std::vector<capability::internal::extToolMeta> metas;
  capability::legacyExt registry;
};

namespace capability {

namespace {

namespace fs = std::filesystem;
using core::text::trim;
using internal::extToolDesc;
using internal::extToolMeta;

// Creates the cache on first use, so an Env that never touches outside tools does not pay for one.
extToolCache& cacheOf(Env& e) {
  if (!e.extToolCache) e.extToolCache = makeOwned<extToolCache>(&e);
  return *e.extToolCache;
}

std::string exePath(const extToolMeta& m) { return core::path::join(m.Dir, m.Exe); }

// The test that Specs and Summary share, so the counts in the summary agree with the specs on
// offer.
bool offered(const extToolDesc& a) { return !a.ToolName.empty() && !internal::isMetaAction(a); }

// The manifest of one executable, or none when it cannot be described.
std::optional<extToolMeta> describeOneTool(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  std::string file = abs.filename().string();
  std::string dir = abs.parent_path().string();
  // A turn's end does not stop a description; its own limit does.
  auto out = internal::runExtProc(core::Context::background(), abs.string(), {"-describe", "--format", "json"}, dir);
  if (!out.ok()) return std::nullopt;
  auto m = internal::parseManifest(*out);
  if (!m.ok()) return std::nullopt;
  // Only the last extension is removed: "shot.v2.exe" becomes "shot.v2".
  if (m->WorkerID.empty()) m->WorkerID = file.substr(0, file.rfind('.'));
  // File name and folder come from the path that was run, replacing whatever parseManifest left
  // there, because exePath later rebuilds the command from these two fields.
  m->Exe = file;
  m->Dir = dir;
  return std::move(*m);
}

// Callers hold references and pointers into the returned vector. They stay valid because the
// vector is not changed once `discovered` is set.
const std::vector<extToolMeta>& extToolMetas(Env& e) {
  extToolCache& c = cacheOf(e);
  if (c.discovered) return c.metas;
  std::set<std::string> seen;
  for (const std::string& raw : e.ExtToolPaths) {
    std::string p(trim(raw));
    // Duplicates are recognised by the trimmed text alone, so two spellings of one path count as
    // two programs.
    if (p.empty() || !seen.insert(p).second) continue;
    if (!core::text::lowerAscii(p).ends_with(".exe")) continue;
    std::error_code ec;
    if (!fs::exists(p, ec) || fs::is_directory(p, ec)) continue;
    auto m = describeOneTool(p);
    // A program that cannot be described, or describes no actions, is dropped silently; only the
    // two totals in the trace below show it.
    if (m && !m->Actions.empty()) c.metas.push_back(std::move(*m));
  }
  c.discovered = true;
  trace(&e, "外部工具", fmt::format("用户配置 {} 个 exe，成功识别 {} 个工具", e.ExtToolPaths.size(), c.metas.size()));
  return c.metas;
}

// Copies the images of `from` that the cache folder does not hold yet by
// name; the paths of the copies. Gives up silently on a folder it cannot
// list. A copy never replaces or follows anything already in the cache.
std::vector<std::string> copyNewImagesToCache(const std::string& from, const std::string& cache) {
  std::vector<std::string> out;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // The listing is finished before any copying starts. An error partway leaves `ec` set, and the
  // function then returns without copying from a partial list.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return out;
  if (!core::makeDirs(cache).ok()) return out;
  // Directory order is unspecified, so sorting by name makes the order of paths in the reply
  // repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    if (entry.is_directory(ec)) continue;
    std::string name = entry.path().filename().string();
    if (!tables().imageExts.contains(core::text::lowerAscii(core::path::ext(name)))) continue;
    fs::path target = fs::path(cache) / name;
    if (core::present(target)) continue;
    auto data = core::readFile(entry.path());
    if (!data.ok() || data->empty()) continue;
    // The check above merely saves reading a file in vain. O_EXCL makes the decision: if the name
    // appears in between, the open fails and the image is skipped.
    auto fd = core::openCloexec(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, core::kModeFile);
    if (!fd.ok()) continue;
    // The mode given to open is narrowed by the process umask; fchmod sets the exact one.
    bool ok = core::writeAll(*fd, *data) == 0 && ::fchmod(*fd, core::kModeFile) == 0;
    // The close stands first in the expression so that it runs even after a failed write. Its own
    // failure also counts, since a write error may surface only there.
    ok = ::close(*fd) == 0 && ok;
    // A failed copy is removed. Left behind, the partial file would count as present and keep
    // later runs from copying that image.
    if (ok) {
      out.push_back(target.string());
    } else {
      ::unlink(target.c_str());
    }
  }
  return out;
}

}  // namespace

void legacyExt::Apply(const std::vector<std::string>&) {}

core::Result<ExtResult> legacyExt::Call(const core::Context&, const std::string& name,
                                        const std::map<std::string, std::string>& args) {
  TEVAKO_ASSIGN_OR_RETURN(std::string text, RunExtTool(e_, llm::ToolCall{"", name, args}));
  ExtResult r;
  r.Text = std::move(text);
  return r;
}

std::vector<ExtSpec> legacyExt::Specs() {
  std::vector<ExtSpec> out;
  if (e_ == nullptr) return out;
  for (const extToolMeta& m : extToolMetas(*e_)) {
    for (const extToolDesc& a : m.Actions) {
      if (!offered(a)) continue;
      ExtSpec s;
      s.Name = a.ToolName;
      s.Desc = std::string(trim(a.Description));
      // Usage text is appended to the description for the model to read, and parsed separately
      // into Params just below.
      if (!trim(a.UsageArgs).empty()) s.Desc += "。参数用法：" + a.UsageArgs;
      s.Params = internal::parseUsageArgs(a.UsageArgs);
      s.Source = exePath(m);
      s.Risk = internal::NormRisk(a.Risk);
      out.push_back(std::move(s));
    }
  }
  return out;
}

ExtSummary legacyExt::Summary() {
  ExtSummary out;
  if (e_ == nullptr) return out;
  for (const extToolMeta& m : extToolMetas(*e_)) {
    ExtSource src{exePath(m), m.WorkerID, 0, std::string(trim(m.Brief))};
    std::vector<std::string> briefs;
    for (const extToolDesc& a : m.Actions) {
      if (!offered(a)) continue;
      ++src.Count;
      // These are a fallback for a manifest without a brief: up to three action descriptions, each
      // cut to 16 and joined below.
      if (briefs.size() < 3) briefs.push_back(core::text::cut(trim(a.Description), 16));
    }
    // A program whose actions are all withheld is not a source, so Ready means that at least one
    // tool is on offer.
    if (src.Count == 0) continue;
    if (src.Brief.empty()) {
      for (size_t i = 0; i < briefs.size(); ++i) src.Brief += (i > 0 ? "、" : "") + briefs[i];
    }
    out.Sources.push_back(std::move(src));
  }
  out.Ready = !out.Sources.empty();
  return out;
}

std::vector<SourceStatus> legacyExt::Status() {
  std::vector<SourceStatus> out;
  for (const ExtSource& s : Summary().Sources) out.push_back(SourceStatus{s.Path, s.Name, "ready", s.Count, "", {}});
  return out;
}

// Returns a reference in every case: the shared empty registry for a null Env, the Env's own Ext
// if it has one, else the built-in registry, created here when needed.
ExtRegistry& Exts(Env* e) {
  static legacyExt none(nullptr);
  if (e == nullptr) return none;
  if (e->Ext != nullptr) return *e->Ext;
  return cacheOf(*e).registry;
}

core::Result<std::string> RunExtTool(Env* e, const llm::ToolCall& call) {
  if (e == nullptr) return core::Error("没有执行环境");
  const extToolMeta* meta = nullptr;
  const extToolDesc* action = nullptr;
  for (const extToolMeta& m : extToolMetas(*e)) {
    for (const extToolDesc& a : m.Actions) {
      // The first match in discovery order wins, so a tool name offered by two programs runs the
      // earlier one.
      if (a.ToolName == call.Name) {
        meta = &m;
        action = &a;
        break;
      }
    }
    if (action) break;
  }
  if (action == nullptr) return core::Error(fmt::format("没有这项外部工具：{}", call.Name));
  std::vector<llm::ToolParam> params = internal::parseUsageArgs(action->UsageArgs);

  auto cache = browserCacheRoot(e);
  // A failure to create the folder is folded into `cache`, so both kinds of failure leave through
  // the one message below, before the program is started.
  if (cache.ok()) {
    if (auto made = core::makeDirs(*cache); !made.ok()) cache = made.error();
  }
  if (!cache.ok()) return core::Error(fmt::format("创建截图缓存目录失败：{}", cache.error().message()));

  std::map<std::string, std::string> args = call.Args;
  // Only the last part of a relative name is kept: "shots/a.png" becomes a.png in the cache
  // folder, while "shots/.." reduces to ".." and is refused.
  if (auto out = args.find("out"); out != args.end() && !out->second.empty() && !out->second.starts_with('/')) {
    // Files the program writes land in the cache folder; a name that would
    // climb out of it is refused.
    std::string name = core::path::base(out->second);
    if (name == "." || name == ".." || name == "/") {
      return core::Error(fmt::format("out 参数不是文件名：{}", out->second));
    }
    out->second = core::path::join(*cache, name);
  }
  std::vector<std::string> argv = internal::buildExtArgs(action->Name, params, args);

  std::string output;
  {
    // The lock is chosen by file name, so programs of the same name in different folders also wait
    // for each other. The inner block releases it as soon as the run ends, on an error return too,
    // before the output is processed.
    std::lock_guard<std::mutex> hold(exeLock(meta->Exe));
    TEVAKO_ASSIGN_OR_RETURN(output, internal::runExtProc(ctx(e), exePath(*meta), argv, meta->Dir));
  }
  if (trim(output).empty()) return "工具 " + call.Name + " 执行完成，但没有输出";
  std::string text = llm::SanitizeLog(output);
  std::vector<std::string> images = copyNewImagesToCache(meta->Dir, *cache);
  if (!images.empty()) {
    text += "\n[截图已缓存] recognizeimage 请用以下路径：";
    for (size_t i = 0; i < images.size(); ++i) text += (i > 0 ? ", " : "") + images[i];
  }
  return text;
}

}  // namespace capability

}  // namespace tevako::kernel::tool
