// The fixed rows of the back-office catalogue (every row that is not a
// paged list), for the package's start-up step.
#pragma once

#include <array>

#include "kernel/tool/api_catalog.h"

namespace tevako::kernel::tool::internal {

// Fills every row of `cat` that has no name yet with the fixed rows, in
// catalogue order; the paged rows must already sit at their places.
void buildFixedRows(std::array<apiFn, kAPICatalogRows>& cat);

}  // namespace tevako::kernel::tool::internal
