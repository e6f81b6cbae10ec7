// Refreshing the page index when a site is opened.
//
// The page indexer (content extraction and the page_index rows) is not part
// of the store yet. Until it is, opening refreshes nothing and this returns
// success; the indexer replaces this body with its scan of 网页 and 草稿.
#include "localfs/store.h"

namespace tevako::localfs {

core::Status Store::SyncPageIndex() const { return {}; }

}  // namespace tevako::localfs
