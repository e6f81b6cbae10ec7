// Indexing one page after it was written.
//
// The page indexer (the style extraction of a page and its page_index row)
// is not part of the store yet. Write and RestoreWrite already call this
// for every HTML page they write and ignore its result; until the indexer
// replaces this body, a written page leaves the index as it was.
#include "localfs/store.h"

namespace tevako::localfs {

core::Status Store::UpdatePageIndex(std::string_view /*rel*/, std::string_view /*content*/) const {
  return {};
}

}  // namespace tevako::localfs
