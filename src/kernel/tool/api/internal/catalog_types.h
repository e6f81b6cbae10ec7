// TEMPORARY until the base tool package lands: the catalogue row and the
// built request, as the base package declares them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/llm/tools.h"

namespace tevako::kernel::tool {

struct apiFn {
  std::string Name;
  std::string Method;
  std::string Path;
  std::string Desc;
  int Slot = 0;
  std::vector<std::string> Query;
  std::vector<std::string> Body;
  std::map<std::string, std::string> Fixed;
  bool Upload = false;
  bool Raw = false;
  std::vector<llm::ToolParam> Params;
  int PageMax = 0;

  int needArgs() const {
    return Slot + static_cast<int>(Query.size()) + static_cast<int>(Body.size()) + (Upload || Raw ? 1 : 0);
  }
};

struct APIRequest {
  std::string Method;
  std::string Path;
  std::map<std::string, std::string> Query;
  std::map<std::string, std::string> Body;
  std::string File;
  std::string JSON;
  bool Download = false;
};

}  // namespace tevako::kernel::tool
