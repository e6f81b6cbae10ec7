// The steps of the page and asset operations that only the store takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "localfs/internal/listing.h"
#include "localfs/page_meta.h"

namespace tevako::localfs {
struct Store;
struct VersionCommit;
}

namespace tevako::localfs::internal {

// The page file name a meta file's name stands for (".a.html.page.json" →
// "a.html", ".page.json" → ""); nullopt for a name that is no meta file's
// (not hidden, or without the ".page.json" suffix).
std::optional<std::string> pageOfMeta(const std::string& metaName);

// The bytes of a file met by walkFiles at site path `rel`: read at
// `absPath`, or for a link at what it leads to inside the site (a link out
// of the site fails with kErrOutside).
core::Result<std::string> readEntry(const Store& s, const std::string& rel, const std::string& absPath,
                                    const DirEntry& entry);

// The local page bound to `uuid`: the page_links row when there is one (its
// meta must carry the uuid, else the mismatch error naming it), else the
// first meta file under 网页 that carries it (scanPage), which is then bound.
// "" when no page has it. Fails with the mismatch error, the meta's read
// error or a database error.
core::Result<std::string> findPage(const Store& s, std::string_view uuid);
// The first page under 网页, in name order depth first, whose readable meta
// file carries `uuid`; "" when none (or no 网页). Meta files that do not
// read are passed over.
core::Result<std::string> scanPage(const Store& s, std::string_view uuid);

struct localPage {
  std::string resource;  // the page's site path
  pageMeta meta;
};
// Every page under 网页 with a meta file, in walk order. Fails with the
// mismatch error naming a meta file without its page, without a readable
// record or without a uuid, or the two pages of one uuid ("a 与 b"); with a
// meta file's read error; or with the walk's error (a missing 网页).
core::Result<std::vector<localPage>> listLocalPages(const Store& s);

struct Lifted {
  std::string rel;  // where the page is now
  bool moved = false;
};
// Lifts a page out of the legacy folder 网页/官网展示/ into 网页 with its meta
// and rows, unless a file of its name is already there. Other paths stay.
// Fails with the lock refusals (of the page or the target) or a file or
// database error.
core::Result<Lifted> intoSiteDir(const Store& s, std::string_view rel);

// Writes a downloaded object into `folder` and links it as (kind, uuid);
// see Store::WriteNamed.
core::Result<std::string> writeLinked(const Store& s, std::string_view kind, std::string_view folder,
                                      std::string_view uuid, std::string_view name,
                                      std::string_view content, std::optional<core::SysTime> serverTime);

// Records `content` as the next version of `rel` unless the newest version
// already holds it (see Store::CommitVersion). With `fileIsBase`, a file
// without a history counts the file's own content as its newest version;
// without it, the content is recorded whatever the file holds: for content
// about to be overwritten, which must stay recoverable even without a
// history. Refused like a write when `rel` is locked.
core::Result<VersionCommit> addVersion(const Store& s, std::string_view rel,
                                       std::string_view content, bool fileIsBase);

}  // namespace tevako::localfs::internal
