// Opening a site folder's Store without refreshing its page index.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "localfs/store.h"

namespace tevako::localfs::internal {

// ensure, then one hold on the folder's connection: OpenDir without the
// page-index refresh, for callers that only read rows. A blank folder is
// refused before anything is created; any failure leaves no hold behind.
core::Result<Store> openFolder(std::string siteFolder);

// Creates the five system folders (0755) and runs the legacy moves. The
// first failure is returned; folders made before it stay.
core::Status ensure(const Store& s);
// Moves every entry of folder `from` into folder `to` (both site-relative)
// unless `to` already holds that name or the entry is locked, carries its
// database rows along, and removes `from` once it is empty. A missing
// `from` is no error. Not recorded in the ledger.
core::Status liftDir(const Store& s, std::string_view from, std::string_view to);
// Moves 文档/粘贴 into 草稿/粘贴 when it exists.
core::Status liftPaste(const Store& s);

}  // namespace tevako::localfs::internal
