// Where agents enter the back-office functions: one tool call of the model
// (a catalogue name with named text arguments) becomes positional values
// and runs through the call pipeline. At the end of a turn the attachments
// of the user's message that no upload of the turn covered are uploaded.
//
// Runs on the turn's thread; a null Env is accepted wherever the pipeline
// accepts one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::api {

// The text of an Uploaded key between the function name and the path.
inline constexpr std::string_view kUploadKeySep = "\n";

// Runs one call. "listtools" is answered by the capability loader for the
// back-office executor and "readartifact" by the artifact reader; neither
// reaches the catalogue nor sets APIUsed. Any other name must be a
// catalogue row ("没有这项服务器功能：%s"); its arguments are taken in the
// row's parameter order (a missing one is ""), APIUsed is set, an upload
// records "name\npath" in Uploaded before it runs, and the pipeline's reply
// or error comes back unchanged.
core::Result<std::string> API(Env* e, const llm::ToolCall& call);

// One pending call: the function, its path template and positional values.
struct apiCall {
  std::string Name;
  std::string Addr;
  std::vector<std::string> Args;

  friend bool operator==(const apiCall&, const apiCall&) = default;
};

// Whether `calls` hold an upload by `name` of `path`: names and first values
// compared after trimming blanks and surrounding quotes.
bool apiListed(const std::vector<apiCall>& calls, std::string_view name, std::string_view path);

// The uploads the user's attachments need beyond `made`: one per reference
// mark of the message, in order, skipping quoted snippets and page nodes;
// uploadimage for an image path or name, else uploadfile.
std::vector<apiCall> missingUploads(const std::vector<apiCall>& made, std::string_view user);

// Uploads, through the whole pipeline and in order, the attachments of
// `user` that the turn's Uploaded does not cover, reporting each through
// the Note hook. "" when all succeeded or none was missing. The first
// failure stops the rest and becomes the text "附件「path」补传失败：…";
// only the sign-in error (guard::ErrNeedLogin) is returned as an error.
core::Result<std::string> AppendMissingUploads(Env* e, const core::Context& c, std::string_view user);

}  // namespace tevako::kernel::tool::api
