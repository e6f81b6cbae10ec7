// File versions: a numbered history of a file's contents in "site.db".
#include <optional>

#include "core/files.h"
#include "localfs/errors.h"
#include "localfs/internal/at.h"
#include "localfs/internal/pages.h"
#include "localfs/internal/row_db.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

struct Latest {
  int64_t version = 0;
  std::string content;
};

core::Result<std::optional<Latest>> latest(core::sqlite::Db& db, std::string_view rel) {
  TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT version, content FROM file_versions WHERE "
                                              "resource = ? ORDER BY version DESC LIMIT 1"));
  TEVAKO_RETURN_IF_ERROR(st.bindAll(rel));
  TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<Latest>();
  return std::optional<Latest>(Latest{st.int64(0), st.text(1)});
}

}  // namespace

namespace internal {

core::Result<VersionCommit> commitVersionAt(const Store& s, const SitePath& p,
                                            std::string_view content,
                                            const std::optional<std::string_view>& base) {
  const std::string& rel = p.rel();
  VersionCommit out;
  // The newest number and the insert are one transaction: two commits of
  // one file at once would otherwise take the same number, and the second
  // would fail on the key.
  auto commit = [&](core::sqlite::Db& db) -> core::Status {
    TEVAKO_ASSIGN_OR_RETURN(std::optional<Latest> last, latest(db, rel));
    int64_t number = 0;
    std::optional<std::string> newest;
    if (last) {
      number = last->version;
      newest = std::move(last->content);
    } else if (base) {
      newest = std::string(*base);
    }
    out = VersionCommit{number, false};
    if (newest && content == *newest) return {};
    TEVAKO_RETURN_IF_ERROR(db.run(
        "INSERT INTO file_versions(resource, version, content) VALUES(?, ?, ?)", rel, number + 1,
        content));
    out = VersionCommit{number + 1, true};
    return {};
  };
  TEVAKO_RETURN_IF_ERROR(inSiteTransaction(s, "committing a version of " + rel, commit));
  return out;
}

core::Result<VersionCommit> addVersion(const Store& s, std::string_view rel,
                                       std::string_view content, bool fileIsBase) {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, s.site(rel));
  TEVAKO_RETURN_IF_ERROR(guardAt(s, p, /*tree=*/false));
  // Without a history the file itself is the base, so a history starts
  // only with content that differs from what the file holds. Read before
  // the transaction, which must not wait on the pooled connection.
  std::optional<std::string> file;
  if (fileIsBase) file = core::readFile(p.abs()).valueOr("");
  std::optional<std::string_view> base;
  if (file) base = *file;
  return commitVersionAt(s, p, content, base);
}

}  // namespace internal

core::Result<VersionCommit> Store::CommitVersion(std::string_view rel,
                                                 std::string_view content) const {
  return internal::addVersion(*this, rel, content, /*fileIsBase=*/true);
}

core::Result<std::vector<int64_t>> Store::FileVersions(std::string_view spelling) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(spelling));
  const std::string& rel = p.rel();
  return internal::onSiteDB(
      *this, "listing the versions of " + std::string(rel),
      [&](core::sqlite::Db& db) -> core::Result<std::vector<int64_t>> {
        TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("SELECT version FROM file_versions WHERE "
                                                    "resource = ? ORDER BY version DESC"));
        TEVAKO_RETURN_IF_ERROR(st.bindAll(rel));
        return internal::readAll(st, [](core::sqlite::Stmt& row) { return row.int64(0); });
      });
}

core::Result<std::string> Store::ReadVersion(std::string_view spelling, int64_t version) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(spelling));
  const std::string& rel = p.rel();
  TEVAKO_ASSIGN_OR_RETURN(
      std::optional<std::string> content,
      internal::onSiteDB(*this, "reading a version of " + std::string(rel),
                         [&](core::sqlite::Db& db) -> core::Result<std::optional<std::string>> {
                           TEVAKO_ASSIGN_OR_RETURN(
                               auto st, db.prepare("SELECT content FROM file_versions WHERE "
                                                   "resource = ? AND version = ?"));
                           TEVAKO_RETURN_IF_ERROR(st.bindAll(rel, version));
                           TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
                           if (!row) return std::optional<std::string>();
                           return std::optional<std::string>(st.text(0));
                         }));
  if (!content) return core::Error(kErrNoRows);
  return std::move(*content);
}

core::Result<int64_t> Store::DeleteVersion(std::string_view spelling, int64_t version) const {
  TEVAKO_ASSIGN_OR_RETURN(SitePath p, site(spelling));
  const std::string& rel = p.rel();
  TEVAKO_RETURN_IF_ERROR(internal::guardAt(*this, p, /*tree=*/false));
  std::optional<Latest> before, after;
  // One transaction, so that "was it the newest" and "what is newest now"
  // describe this deletion and not a commit made in between.
  auto remove = [&](core::sqlite::Db& db) -> core::Status {
    TEVAKO_ASSIGN_OR_RETURN(before, latest(db, rel));
    TEVAKO_RETURN_IF_ERROR(
        db.run("DELETE FROM file_versions WHERE resource = ? AND version = ?", rel, version));
    TEVAKO_ASSIGN_OR_RETURN(after, latest(db, rel));
    return {};
  };
  TEVAKO_RETURN_IF_ERROR(
      internal::inSiteTransaction(*this, "deleting a version of " + std::string(rel), remove));
  if (!after) return int64_t{0};
  // Only dropping the newest version changes which content is current;
  // dropping an older one must not throw away what the file holds now.
  if (before && before->version == version) TEVAKO_RETURN_IF_ERROR(internal::writeAt(*this, p, after->content));
  return after->version;
}

}  // namespace tevako::localfs
