// Opening a site folder's Store without refreshing its page index.
#pragma once

#include <string>

#include "core/error.h"
#include "localfs/store.h"

namespace tevako::localfs::internal {

// ensure, then one hold on the folder's connection: OpenDir without the
// page-index refresh, for callers that only read rows. A blank folder is
// refused before anything is created; any failure leaves no hold behind.
core::Result<Store> openFolder(std::string siteFolder);

}  // namespace tevako::localfs::internal
