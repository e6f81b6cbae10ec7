// The method keys of a document's path items that are operations.
#pragma once

#include <string_view>

namespace tevako::kernel::tool::api::internal {

// True when `lowerKey` (already lower-cased) names an HTTP method.
bool isOpenAPIMethod(std::string_view lowerKey);

}  // namespace tevako::kernel::tool::api::internal
