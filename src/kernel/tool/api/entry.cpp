/*
 * Turns the model's named tool arguments into positional values for the call pipeline and, at the
 * end of a turn, works out which attachments still need uploading. The two halves meet in
 * e->Uploaded: API inserts a key for an upload before running it, and AppendMissingUploads splits
 * those keys back into calls that missingUploads holds against the message's references. The
 * second half therefore has to run after the turn's tool calls, or it would send attachments they
 * were about to cover.
 */
#include "kernel/tool/api/entry.h"

#include <fmt/format.h>

#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/guard/errors.h"
#include "kernel/llm/refs.h"
#include "kernel/tool/api/pipeline.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/artifact.h"
#include "kernel/tool/capability/listtools.h"
#include "kernel/work/worktext.h"

namespace tevako::kernel::tool::api {

namespace {

std::string argOf(const llm::ToolCall& call, const std::string& name) {
  auto it = call.Args.find(name);
  return it == call.Args.end() ? std::string() : it->second;
}

bool isUpload(std::string_view name) { return name == catalog::kUploadImage || name == catalog::kUploadFile; }

// Blanks, then the quotes a model sometimes leaves around a path.
std::string_view bare(std::string_view s) {
  s = core::text::trim(s);
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  // Dropping quotes can expose inner blanks, hence the second trim: "' a.png '" ends as "a.png".
  return core::text::trim(s);
}

std::string templateOf(std::string_view name) {
  const apiFn* row = findAPI(name);
  return row ? row->Path : std::string();
}

}  // namespace

core::Result<std::string> API(Env* e, const llm::ToolCall& call) {
  if (call.Name == catalog::kListTools) {
    return capability::LoadCapability(e, work::kWhoAPI, argOf(call, "group"), argOf(call, "keyword"));
  }
  if (call.Name == catalog::kReadArtifact) return ReadArtifact(e, argOf(call, "path"));

  const apiFn* row = findAPI(call.Name);
  if (!row) return core::Error(fmt::format("没有这项服务器功能：{}", call.Name));
  std::vector<std::string> values;
  values.reserve(row->Params.size());
  // A missing argument keeps its place as "", so later values do not shift into the wrong
  // parameter.
  for (const llm::ToolParam& p : row->Params) values.push_back(argOf(call, p.Name));

  if (e) {
    e->APIUsed = true;
    // Recorded before the call runs: a failed upload still covers the
    // attachment, so the end of the turn does not try it a second time.
    if (isUpload(row->Name) && !values.empty()) {
      // Only blanks are trimmed here; quotes stay in the key and are ignored later, when apiListed
      // compares.
      e->Uploaded.insert(row->Name + std::string(kUploadKeySep) + std::string(core::text::trim(values[0])));
    }
  }
  return runAPICall(e, ctx(e), row->Name, row->Path, std::move(values));
}

bool apiListed(const std::vector<apiCall>& calls, std::string_view name, std::string_view path) {
  const std::string_view n = bare(name);
  const std::string_view p = bare(path);
  for (const apiCall& c : calls) {
    // The emptiness test must come before Args[0] is read.
    if (bare(c.Name) == n && !c.Args.empty() && bare(c.Args[0]) == p) return true;
  }
  return false;
}

std::vector<apiCall> missingUploads(const std::vector<apiCall>& made, std::string_view user) {
  std::vector<apiCall> out;
  for (const llm::Attach& ref : llm::InputRefs(user)) {
    if (llm::VirtualRef(ref.Path)) continue;
    const std::string_view name =
        llm::ImagePath(ref.Path) || llm::ImagePath(ref.Name) ? catalog::kUploadImage : catalog::kUploadFile;
    if (apiListed(made, name, ref.Path)) continue;
    out.push_back({std::string(name), templateOf(name), {ref.Path}});
  }
  return out;
}

core::Result<std::string> AppendMissingUploads(Env* e, const core::Context& c, std::string_view user) {
  std::vector<apiCall> made;
  if (e) {
    for (const std::string& key : e->Uploaded) {
      // The first separator ends the name: "uploadimage\na.png" splits into "uploadimage" and
      // "a.png".
      const size_t at = key.find(kUploadKeySep);
      if (at == std::string::npos) continue;
      made.push_back({key.substr(0, at), templateOf(key.substr(0, at)), {key.substr(at + kUploadKeySep.size())}});
    }
  }
  for (const apiCall& up : missingUploads(made, user)) {
    note(e, up.Name, "running", "");
    auto reply = runAPICall(e, c, up.Name, up.Addr, up.Args);
    if (!reply.ok()) {
      // Leaves before the "failed" note. Other failures come back as ordinary text, so an ok
      // result is a full success only when it is empty.
      if (reply.error().is(guard::ErrNeedLogin)) return reply.error();
      note(e, up.Name, "failed", reply.error().message());
      return "附件「" + up.Args[0] + "」补传失败：" + reply.error().message();
    }
    note(e, up.Name, "done", *reply);
  }
  return std::string();
}

}  // namespace tevako::kernel::tool::api
