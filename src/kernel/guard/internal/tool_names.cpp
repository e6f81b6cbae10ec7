/*
 * Classifies tool names by linear search in small constant tables. Those lookups are exact and
 * case-sensitive. The publish test trims and lower-cases first, so " SavePage " counts as
 * publishing yet yields no body argument.
 */
#include "kernel/guard/internal/tool_names.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/text.h"

namespace tevako::kernel::guard::internal {

namespace {

template <size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// The size must match the number of names: a spare slot would be an empty view and match an empty
// name.
constexpr std::array<std::string_view, 7> kLocatorRead = {"pagetree", "findnode", "readnode", "readdom",
                                                           "readhtml", "readlines", "findline"};
constexpr std::array<std::string_view, 8> kLocatorChange = {"replacenode", "deletenode", "replacetext", "writefile",
                                                             "writedraft",  "restorefile", "replaceall", "undoturn"};
// The seven locator reads plus grep and readfile; a name added to kLocatorRead has to be added
// here separately.
constexpr std::array<std::string_view, 9> kPathRead = {"grep",     "readdom",  "readfile", "readhtml", "readnode",
                                                       "findline", "findnode", "pagetree", "readlines"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kWriteBody = {{
    {"writefile", "content"}, {"writedraft", "content"}, {"savepage", "content"}, {"replacenode", "html"}}};

}  // namespace

bool isLocatorReadTool(std::string_view name) { return among(kLocatorRead, name); }
bool isLocatorChangeTool(std::string_view name) { return among(kLocatorChange, name); }
bool isPathReadTool(std::string_view name) { return among(kPathRead, name); }

// The returned view points at a string literal, so it stays valid after the call.
std::string_view writeBodyArg(std::string_view name) {
  for (const auto& [tool, arg] : kWriteBody) {
    if (tool == name) return arg;
  }
  return {};
}

bool isPublishTool(std::string_view name) {
  std::string n = core::text::lowerAscii(core::text::trim(name));
  return n == "savepage" || n == "createpage";
}

}  // namespace tevako::kernel::guard::internal
