// The one service of the visitor reception that the site store uses: closing
// a site's reception database together with the site's own database.
#pragma once

#include <functional>
#include <string>

namespace tevako::localfs {

// Called with the site folder once the last hold on the folder's "site.db"
// connection is released (after the site pool's mutex is released, before
// that connection is closed). Set once by the reception package before
// sites are opened; an empty function (the default) does nothing. The hook
// must not fail or throw, and may be called from any thread.
using CloseReceptionFn = std::function<void(const std::string& siteFolder)>;
void setCloseReceptionDB(CloseReceptionFn fn);

}  // namespace tevako::localfs
