/*
 * Compares exactly against seven lower-case names, so "get" passes while "GET" and path-item keys
 * such as "parameters" do not.
 */
#include "kernel/tool/api/internal/methods.h"

#include <array>
#include <string_view>

namespace tevako::kernel::tool::api::internal {

bool isOpenAPIMethod(std::string_view lowerKey) {
  static constexpr std::array<std::string_view, 7> kMethods{"get", "post", "put", "delete", "patch", "head", "options"};
  for (auto m : kMethods) {
    if (m == lowerKey) return true;
  }
  return false;
}

}  // namespace tevako::kernel::tool::api::internal
