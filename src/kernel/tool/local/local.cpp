#include "kernel/tool/local/local.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "advise/advise.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/tool/api/cover.h"
#include "kernel/tool/api/undo.h"
#include "kernel/tool/artifact.h"
#include "kernel/tool/capability/listtools.h"
#include "kernel/tool/capability/runps.h"
#include "kernel/tool/files/fileops.h"
#include "kernel/tool/files/node_edit.h"
#include "kernel/tool/files/readfile.h"
#include "kernel/tool/files/replace.h"
#include "kernel/tool/files/search.h"
#include "kernel/tool/files/sitemap.h"
#include "kernel/tool/files/write.h"
#include "kernel/tool/data/datapipe.h"
#include "kernel/tool/data/export.h"
#include "kernel/tool/local_specs.h"
#include "kernel/tool/page/browse.h"
#include "kernel/tool/page/dom.h"
#include "kernel/tool/page/fetchpage.h"
#include "kernel/tool/page/html_file.h"
#include "kernel/tool/page/lines.h"
#include "kernel/tool/page/pagetree.h"
#include "kernel/tool/proof.h"
#include "kernel/tool/reads.h"
#include "kernel/tool/store_tags.h"
#include "kernel/tool/tables.h"
#include "kernel/tool/window.h"
#include "kernel/tool/work/portrait.h"
#include "kernel/work/worktext.h"
#include "localfs/paths.h"

namespace tevako::kernel::tool::local {

namespace {

using core::text::trim;

using Args = std::vector<std::string>;
using Body = std::function<core::Result<std::string>(Env*, Args&, const localfs::Store&)>;

// The tools that run without a store, before the open error is looked at.
const std::map<std::string_view, Body>& earlyTools() {
  static const std::map<std::string_view, Body> tools = {
      {catalog::kReadArtifact, [](Env* e, Args& a, const localfs::Store&) { return ReadArtifact(e, a[0]); }},
      {catalog::kListTools,
       [](Env* e, Args& a, const localfs::Store&) -> core::Result<std::string> {
         return capability::LoadCapability(e, kernel::work::kWhoLocal, a[0], a[1]);
       }},
      // A failed check of a site page may take back this turn's saves of it.
      {catalog::kBrowseCheck,
       [](Env* e, Args& a, const localfs::Store&) -> core::Result<std::string> {
         auto report = page::browseCheck(e, a);
         if (!report.ok()) api::noteBrowseFail(e, a, report.error());
         return report;
       }},
      {catalog::kFetchPage, [](Env* e, Args& a, const localfs::Store&) { return page::FetchPage(e, a[0], a[1]); }},
      // Without an Env there is no session to undo, whatever the store says;
      // the undo opens the site itself.
      {catalog::kUndoTurn,
       [](Env* e, Args& a, const localfs::Store& s) { return api::undoTurn(e, a, s.Root, s.TurnID); }},
      {catalog::kReadPortrait,
       [](Env* e, Args&, const localfs::Store&) -> core::Result<std::string> { return tool::work::portraitReply(e); }},
      {catalog::kWritePortrait, [](Env* e, Args& a, const localfs::Store&) { return tool::work::writePortrait(e, a[0]); }},
  };
  return tools;
}

// The tools handed the store as it was opened, before the call's tags and
// path normalisation: they read and write through it themselves and keep
// only the turn tag. Without a store they answer the open error.
const std::map<std::string_view, Body>& earlyStoreTools() {
  static const std::map<std::string_view, Body> tools = {
      {catalog::kDataPipe, [](Env* e, Args& a, const localfs::Store& s) { return data::dataPipe(e, s, a); }},
      {catalog::kExportFile, [](Env* e, Args& a, const localfs::Store& s) { return data::exportFile(e, s, a); }},
      // The script works on the site folder itself, confined by its sandbox;
      // the blank script is refused above like any missing argument.
      {catalog::kRunPS, [](Env* e, Args& a, const localfs::Store&) { return capability::runPS(e, a[0]); }},
  };
  return tools;
}

core::Result<std::string> readLines(Env* e, Args& a, const localfs::Store& store) {
  TEVAKO_RETURN_IF_ERROR(countRead(e, a[0]));
  TEVAKO_ASSIGN_OR_RETURN(std::string text, page::loadLineFile(a[0], store));
  return readWindowByLines(a[0], text, a[1], a[2], a[3],
                           page::isHTMLPath(a[0]) ? catalog::kReadHTML : catalog::kReadLines);
}

// The page tools that read one page, charged to the read budget. `remember`
// notes what the model looked at once the page loaded, for the node edits
// that name no page or number.
core::Result<std::string> readPage(
    Env* e, Args& a, const localfs::Store& store,
    const std::function<core::Result<std::string>(const std::string& text)>& body,
    const std::function<void(Env&)>& remember = nullptr) {
  TEVAKO_RETURN_IF_ERROR(countRead(e, a[0]));
  TEVAKO_ASSIGN_OR_RETURN(const std::string text, page::loadHTMLFile(a[0], store));
  if (e && remember) remember(*e);
  return body(text);
}

// The tools that work on the call's store. A name of the catalogue that is
// in neither table is not built yet and is answered like an unknown name.
const std::map<std::string_view, Body>& storeTools() {
  static const std::map<std::string_view, Body> tools = {
      {catalog::kReadFile, [](Env* e, Args& a, const localfs::Store& s) { return files::readFile(e, a[0], s); }},
      {catalog::kReadLines, readLines},
      {catalog::kFindText,
       [](Env* e, Args& a, const localfs::Store& s) -> core::Result<std::string> {
         TEVAKO_ASSIGN_OR_RETURN(std::string reply, files::findText(a[0], a[1], s));
         noteWorkVerify(e);
         return reply;
       }},
      {catalog::kGrep,
       [](Env* e, Args& a, const localfs::Store& s) -> core::Result<std::string> {
         TEVAKO_ASSIGN_OR_RETURN(std::string reply, files::grepLocal(a[0], a[1], a[2], s));
         if (reply.find("处") != std::string::npos && !reply.starts_with("没有命中")) noteWorkVerify(e);
         return reply;
       }},
      {catalog::kPageTree,
       [](Env* e, Args& a, const localfs::Store& s) {
         return readPage(
             e, a, s, [&](const std::string& t) { return page::pageTreeText(a[0], t); },
             [&](Env& env) { env.LastPagePath = a[0]; });
       }},
      {catalog::kReadDOM,
       [](Env* e, Args& a, const localfs::Store& s) {
         return readPage(e, a, s, [&](const std::string& t) { return page::fullDOMText(a[0], t); });
       }},
      {catalog::kReadNode,
       [](Env* e, Args& a, const localfs::Store& s) {
         return readPage(
             e, a, s, [&](const std::string& t) { return page::readPageNode(a[0], t, a[1]); },
             [&](Env& env) {
               env.LastPagePath = a[0];
               env.LastNodeID = a[1];
             });
       }},
      {catalog::kReadHTML,
       [](Env* e, Args& a, const localfs::Store& s) {
         return readPage(e, a, s, [&](const std::string& t) { return page::readHTMLSlice(a[0], t, a[1], a[2], a[3]); });
       }},
      {catalog::kFindNode,
       [](Env* e, Args& a, const localfs::Store& s) -> core::Result<std::string> {
         TEVAKO_ASSIGN_OR_RETURN(std::string reply, page::findPageNodes(a[0], a[1], s));
         const std::string_view path = trim(a[1]);
         if (e && reply.find("找到 ") != std::string::npos && !path.empty() && path != "*") {
           e->LastPagePath = std::string(path);
         }
         noteWorkVerify(e);
         return reply;
       }},
      {catalog::kFindLine,
       [](Env*, Args& a, const localfs::Store& s) -> core::Result<std::string> {
         TEVAKO_ASSIGN_OR_RETURN(const std::string text, page::loadLineFile(a[1], s));
         return page::findHTMLLines(a[1], text, a[0]);
       }},
      {catalog::kSiteMap, [](Env*, Args&, const localfs::Store& s) { return files::siteMapText(s); }},
      {catalog::kMkdir, [](Env* e, Args& a, const localfs::Store& s) { return makeDir(e, a, s); }},
      {catalog::kWriteFile,
       [](Env* e, Args& a, const localfs::Store& s) { return files::writeFile(e, a[0], a[1], a[2], s); }},
      {catalog::kWriteDraft,
       [](Env* e, Args& a, const localfs::Store& s) { return files::writeDraft(e, a[0], a[1], s); }},
      {catalog::kReplaceText,
       [](Env* e, Args& a, const localfs::Store& s) { return files::replaceText(e, a[0], a[1], a[2], a[3], s); }},
      {catalog::kReplaceAll,
       [](Env* e, Args& a, const localfs::Store& s) { return files::replaceAll(e, a[0], a[1], s); }},
      {catalog::kReplaceNode,
       [](Env* e, Args& a, const localfs::Store& s) { return files::replaceNode(e, a[0], a[1], a[2], s); }},
      {catalog::kDeleteNode,
       [](Env* e, Args& a, const localfs::Store& s) { return files::deleteNode(e, a[0], a[1], s); }},
      {catalog::kRenameFile,
       [](Env* e, Args& a, const localfs::Store& s) { return files::renameFile(e, a[0], a.back(), a[1], s); }},
      {catalog::kDeleteFile,
       [](Env* e, Args& a, const localfs::Store& s) { return files::deleteFile(e, a[0], a.back(), s); }},
      {catalog::kRestoreFile,
       [](Env* e, Args& a, const localfs::Store& s) { return files::restoreFile(e, a[0], a[1], s); }},
  };
  return tools;
}

// The position of the parameter `param` in the row, or none.
std::optional<size_t> paramIndex(const llm::ToolSpec& spec, std::string_view param) {
  for (size_t i = 0; i < spec.Params.size(); ++i) {
    if (spec.Params[i].Name == param) return i;
  }
  return std::nullopt;
}

core::Status refuseProgramPath(const localfs::Store& store, std::string_view name, std::string_view path) {
  // By its spelling and, through a link inside the site, by where it leads.
  bool program = localfs::ProgramPath(core::path::clean(localfs::DecodeRel(path)));
  if (auto site = store.site(path); site.ok()) program = program || localfs::ProgramPath(site->rel());
  if (program) {
    return core::Error(advise::Text(
        fmt::format("{} 不能改动 {}：这是程序自用的目录或文件（ops、logo、cache、数据库、页面元数据）", name, path),
        "只改网页、草稿、文档、物料、工件等站点文件"));
  }
  return {};
}

// The local writes may not change what only the program writes. Checked
// before dispatch on the site path each write changes: its "path" (and,
// for a rename, the new name beside it), its "dest", or the folder mkdir
// makes. The shell runner is confined by its own sandbox.
core::Status guardProgramPaths(const llm::ToolSpec& spec, const Args& a, const localfs::Store& store) {
  if (!tables().localWriteNames.contains(spec.Name)) return {};
  if (spec.Name == catalog::kMkdir) return refuseProgramPath(store, spec.Name, mkdirRel(a[0], a[1]));
  if (catalog::Has(spec.Name, catalog::kResolvePath)) {
    if (auto i = paramIndex(spec, "path")) {
      const std::string& path = a[*i];
      TEVAKO_RETURN_IF_ERROR(refuseProgramPath(store, spec.Name, path));
      if (auto n = paramIndex(spec, "name")) {
        std::string target = core::path::dir(path);
        target = target == "." ? std::string(trim(a[*n])) : target + "/" + std::string(trim(a[*n]));
        TEVAKO_RETURN_IF_ERROR(refuseProgramPath(store, spec.Name, target));
      }
    }
  }
  if (catalog::Has(spec.Name, catalog::kDestPath)) {
    if (auto i = paramIndex(spec, "dest")) TEVAKO_RETURN_IF_ERROR(refuseProgramPath(store, spec.Name, a[*i]));
  }
  return {};
}

// Closes the call's store on every way out; a close error is dropped.
struct closeOnExit {
  localfs::Store* store = nullptr;
  ~closeOnExit() {
    if (store) (void)store->Close();
  }
};

}  // namespace

bool IsLocal(std::string_view name) { return findLocalSpec(name) != nullptr; }

std::string normalizeDashPath(std::string_view path) {
  const std::string decoded(trim(localfs::DecodeRel(path)));
  for (std::string_view top : {"草稿", "网页", "文档", "待办任务", "物料", "广告"}) {
    const std::string joint = std::string(top) + "--";
    if (decoded.starts_with(joint)) return std::string(top) + "/" + decoded.substr(joint.size());
  }
  return decoded;
}

core::Status missingLocalArg(const llm::ToolSpec& spec, const std::vector<std::string>& args) {
  std::vector<std::string> missing;
  for (size_t i = 0; i < spec.Params.size(); ++i) {
    const llm::ToolParam& p = spec.Params[i];
    // An empty new text deletes the old one.
    if (p.Optional || p.Name == "next") continue;
    if (i >= args.size() || trim(args[i]).empty()) missing.push_back(p.Name);
  }
  if (missing.empty()) return {};
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) names += (i > 0 ? "、" : "") + missing[i];
  return core::Error(advise::Text(spec.Name + " 缺少 " + names,
                                  "把这些参数单独成键写在长正文前面再调用 " + spec.Name + "，不要原样重交。"));
}

core::Status rejectStrayWriteArgs(std::string_view, std::string_view name,
                                  const std::map<std::string, std::string>& args) {
  const catalog::Tool* row = catalog::Find(name);
  if (!row || row->family != catalog::Family::kLocal || row->bodyArg != "content") return {};
  if (auto it = args.find("content"); it != args.end() && !trim(it->second).empty()) return {};
  for (std::string_view key : {"_saved", "_omit"}) {
    auto it = args.find(std::string(key));
    if (it == args.end() || trim(it->second).empty()) continue;
    return core::Error(advise::Text(
        fmt::format("{} 缺少 content，提交的是瘦身占位 {}，未写入", name, key),
        fmt::format("不要复制历史上的 {}。把完整 HTML 放进 content，path 写在 content 前面再调用 {}。", key, name)));
  }
  return {};
}

core::Result<std::string> runLocalCall(Env* e, const core::Error* openErr, std::string_view name,
                                       std::vector<std::string> args, localfs::Store& store) {
  const llm::ToolSpec* spec = findLocalSpec(name);
  auto early = earlyTools().find(name);
  auto earlyStore = earlyStoreTools().find(name);
  auto body = storeTools().find(name);
  if (!spec || (early == earlyTools().end() && earlyStore == earlyStoreTools().end() && body == storeTools().end())) {
    return core::Error(fmt::format("没有这项本地功能：{}", name));
  }
  args.resize(std::max(args.size(), spec->Params.size()));
  TEVAKO_RETURN_IF_ERROR(missingLocalArg(*spec, args));
  if (early != earlyTools().end()) return early->second(e, args, store);
  if (openErr) return *openErr;
  if (earlyStore != earlyStoreTools().end()) return earlyStore->second(e, args, store);

  // The armed item's tag goes on every step and version too, so that undoing
  // one item also restores the local files it changed.
  tagStore(e, store);

  if (catalog::Has(name, catalog::kResolvePath)) {
    if (auto i = paramIndex(*spec, "path")) {
      // The spelling the model wrote goes last, after the row's values, for
      // the tools that mark memories by it as well as by the resolved path.
      args.push_back(args[*i]);
      if (args[*i] != "*") args[*i] = store.Resolve(normalizeDashPath(args[*i]));
    }
  }
  if (name == catalog::kMkdir) rewriteMkdirArgs(args);
  TEVAKO_RETURN_IF_ERROR(guardProgramPaths(*spec, args, store));
  return body->second(e, args, store);
}

core::Result<std::string> Local(Env* e, const llm::ToolCall& call) {
  std::map<std::string, std::string> argMap = call.Args;
  if (e && (call.Name == catalog::kReplaceNode || call.Name == catalog::kDeleteNode)) {
    if (trim(argMap["path"]).empty() && !trim(e->LastPagePath).empty()) argMap["path"] = e->LastPagePath;
    if (trim(argMap["id"]).empty() && !trim(e->LastNodeID).empty()) argMap["id"] = e->LastNodeID;
  }
  TEVAKO_RETURN_IF_ERROR(rejectStrayWriteArgs(call.ID, call.Name, argMap));

  std::vector<std::string> args;
  if (const llm::ToolSpec* spec = findLocalSpec(call.Name)) {
    for (const llm::ToolParam& p : spec->Params) {
      auto it = argMap.find(p.Name);
      args.push_back(it == argMap.end() ? std::string() : it->second);
    }
  }

  localfs::Store store;
  std::optional<core::Error> openErr;
  closeOnExit closer;
  if (!e || trim(e->Dir).empty()) {
    openErr = core::Error("没有站点目录");
  } else if (auto opened = localfs::OpenDir(e->Dir); !opened.ok()) {
    openErr = opened.error();
  } else {
    store = std::move(*opened);
    store.TurnID = e->TurnID;
    closer.store = &store;
  }
  return runLocalCall(e, openErr ? &*openErr : nullptr, call.Name, std::move(args), store);
}

}  // namespace tevako::kernel::tool::local
