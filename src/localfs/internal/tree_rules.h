// What the resource tree hides and which of several same-named files wins.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tevako::localfs {
struct Store;
}

namespace tevako::localfs::internal {

// Program entries, hidden at the top of the site: "ops", "logo", "cache",
// "工件" and every database file ("….db", "….db-wal", "….db-shm",
// "….db-journal").
bool programFile(std::string_view name);

// Lower is better: 0 for an image whose path holds "/图片/", 1 for a path in
// "物料/", 2 in "文档/", 3 for any other.
int assetRank(std::string_view path);

// Calls `fn` with the site path of every visible file at or under the site
// path `rel`: depth first, name order, hidden names skipped. Entries that
// cannot be resolved or listed are passed over; links are not followed into,
// so a link to a parent folder cannot loop. `s` must outlive the call.
void walkFiles(const Store& s, const std::string& rel,
               const std::function<void(const std::string& rel)>& fn);

}  // namespace tevako::localfs::internal
