// The manifest an outside program prints about itself, and the grammar of
// its actions' usage texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::tool::capability::internal {

// One action of a manifest.
struct extToolDesc {
  std::string Name;         // passed after "--action"
  std::string Description;
  std::string UsageArgs;    // the flags it takes
  std::string ToolName;     // offered under this name; none: not offered
  std::string Risk;         // as declared

  friend bool operator==(const extToolDesc&, const extToolDesc&) = default;
};

// A manifest and where its program was found.
struct extToolMeta {
  std::string WorkerID;
  std::string Version;
  std::string Brief;
  std::vector<std::string> Capabilities;
  std::vector<extToolDesc> Actions;
  std::string Exe;  // the file name
  std::string Dir;  // the absolute folder holding it

  friend bool operator==(const extToolMeta&, const extToolMeta&) = default;
};

// A manifest from the standard output of "-describe --format json": one
// JSON object; keys match ignoring letter case, unknown ones are ignored.
// Errors: not JSON, not an object, a member of the wrong type.
core::Result<extToolMeta> parseManifest(std::string_view text);

// "read" and "danger" as declared (trimmed, lower case); anything else
// "write".
std::string NormRisk(std::string_view declared);

// "describe", "list-actions", or a tool name that holds
// "capabilitymanifest" (any case): actions about the program itself.
bool isMetaAction(const extToolDesc& a);

// The parameters of a usage text, one per "--flag" in order (a repeated
// flag counts once): "[" just before the flag makes it optional; the text
// up to the next flag gives its type ("<int>"/"<integer>" an integer, no
// value or an unclosed "<…" or "'…" a boolean switch, anything else a
// string).
std::vector<llm::ToolParam> parseUsageArgs(std::string_view usage);

// "1", "true", "yes" or "是" (trimmed, any case).
bool isTrueFlag(std::string_view value);

// "--standalone", "--action", the action, then per parameter with a
// non-blank argument "--name" and the trimmed value, or the bare "--name"
// of a boolean that is true. Arguments that name no parameter are dropped.
std::vector<std::string> buildExtArgs(std::string_view action, const std::vector<llm::ToolParam>& params,
                                      const std::map<std::string, std::string>& args);

}  // namespace tevako::kernel::tool::capability::internal
