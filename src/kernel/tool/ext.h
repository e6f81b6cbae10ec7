// What the tool environment holds of the outside tools: the configured MCP
// servers and the registry interface of outside programs. The MCP client
// and the default registry live in the capability family; the environment
// only carries the list and an optional registry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/llm/tools.h"

namespace tevako::kernel::tool {

// One MCP server of the operator's settings.
struct MCPServerConfig {
  std::string Name;  // the operator's name for it
  std::string URL;   // every request is a POST to it
  std::map<std::string, std::string> Headers;  // sent on every request

  friend bool operator==(const MCPServerConfig&, const MCPServerConfig&) = default;
};

// One tool an outside program offers.
struct ExtSpec {
  std::string Name;  // the action's tool name
  std::string Desc;
  std::vector<llm::ToolParam> Params;
  std::string Source;  // the executable's folder and file name joined
  std::string Risk;    // "read", "write" or "danger"

  friend bool operator==(const ExtSpec&, const ExtSpec&) = default;
};

// The outcome of one call.
struct ExtResult {
  std::string Text;
  std::vector<std::string> Images;  // paths of images the call produced
  bool IsError = false;
  bool Truncated = false;

  friend bool operator==(const ExtResult&, const ExtResult&) = default;
};

// One program as summaries show it.
struct ExtSource {
  std::string Path;  // the executable's joined path
  std::string Name;  // the program's name for itself
  int Count = 0;     // offered actions
  std::string Brief;

  friend bool operator==(const ExtSource&, const ExtSource&) = default;
};

struct ExtSummary {
  bool Ready = false;  // at least one source
  std::vector<ExtSource> Sources;

  friend bool operator==(const ExtSummary&, const ExtSummary&) = default;
};

struct SourceStatus {
  std::string Path;
  std::string Name;
  std::string State;
  int Tools = 0;
  std::string Error;
  core::SysTime CheckedAt{};  // zero when never checked

  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// A registry of outside-program tools. Implementations decide their own
// threading; the tool environment calls them from the turn's thread.
class ExtRegistry {
 public:
  virtual ~ExtRegistry() = default;
  // Takes a new list of executable paths.
  virtual void Apply(const std::vector<std::string>& paths) = 0;
  // Runs one tool; the error is the tool's failure as the model reads it.
  virtual core::Result<ExtResult> Call(const core::Context& ctx, const std::string& name,
                                       const std::map<std::string, std::string>& args) = 0;
  virtual std::vector<ExtSpec> Specs() = 0;
  virtual std::vector<SourceStatus> Status() = 0;
  virtual ExtSummary Summary() = 0;
};

}  // namespace tevako::kernel::tool
