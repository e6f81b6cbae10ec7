#include "ops/record_step.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/files.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "ops/errors.h"
#include "ops/ids.h"
#include "ops/internal/blob.h"
#include "ops/internal/last_pointer.h"
#include "ops/internal/ledger_lock.h"
#include "ops/internal/month_db.h"
#include "ops/internal/make_dir.h"
#include "ops/redact.h"

namespace tevako::ops {

namespace fs = std::filesystem;
namespace sql = core::sqlite;

namespace {

void fillIDs(Step& s, std::string_view session, std::string_view run, std::string_view work,
             std::string_view item) {
  if (!session.empty()) s.SessionID = session;
  if (!run.empty()) s.RunID = run;
  if (!work.empty()) s.WorkID = work;
  if (!item.empty()) s.ItemID = item;
}

// The run's folder name under "archive": characters that some file systems
// refuse become "_", and "." or ".." (which would climb out of "archive")
// become underscores too.
std::string safeSeg(std::string_view run) {
  std::string seg(core::text::trim(run));
  if (seg.empty()) return "run";
  for (char& c : seg) {
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  if (seg == "." || seg == "..") seg.assign(seg.size(), '_');
  return seg;
}

bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

struct Written {
  std::string blobRel;  // site-relative blob path; empty when kept inline
  std::string hash;
};

// Writes one archive file, flushed to disk. A folder whose entries change
// (the blob store's, or the month's when the blob store is new) is added to
// `toSync`, for the caller to flush once all files are written.
core::Result<Written> writeArchiveFile(const fs::path& site, const std::string& month,
                                       const fs::path& dir, const std::string& name,
                                       std::string_view content, std::vector<fs::path>& toSync) {
  // Small content stays in the archive folder, unless it would read back as
  // a pointer: such content goes to the blob store like a large one, so
  // what is read back is always what was archived.
  if (content.size() <= internal::kMaxInline && !internal::parseBlobPointer(content)) {
    TEVAKO_RETURN_IF_ERROR(core::writeFileSynced(dir / name, content));
    return Written{};
  }
  Written w;
  w.hash = core::sha256Hex(content);
  fs::path blobDir = site / "ops" / month / "blob";
  if (!core::present(blobDir)) toSync.push_back(blobDir.parent_path());
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(blobDir));
  // Atomic, because a reader may be reading the same blob for an older step
  // while it is written again with the same bytes; flushed, like every
  // atomic write.
  TEVAKO_RETURN_IF_ERROR(core::writeFileAtomic(blobDir / w.hash, content, core::kModeFile));
  toSync.push_back(blobDir);
  TEVAKO_RETURN_IF_ERROR(core::writeFileSynced(dir / name, internal::blobPointer(w.hash)));
  w.blobRel = "ops/" + month + "/blob/" + w.hash;
  return w;
}

// Removes everything inside `dir`, leaving the folder itself.
core::Status clearFolder(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    stale.push_back(it->path());
  }
  if (ec) return core::osError("listing " + dir.string(), ec);
  for (const fs::path& p : stale) {
    fs::remove_all(p, ec);
    if (ec) return core::osError("removing " + p.string(), ec);
  }
  return {};
}

core::Result<std::string> nextNumberLocked(internal::MonthConn& db, std::string_view run) {
  TEVAKO_ASSIGN_OR_RETURN(sql::Stmt * q, db.statement("SELECT COUNT(*) FROM steps WHERE run_id=?"));
  core::Status bound = q->bindAll(run);
  auto row = bound.ok() ? q->step() : core::Result<bool>(bound.error());
  int64_t n = row.ok() && *row ? q->int64(0) : 0;
  (void)q->reset();
  if (!row.ok()) return std::move(row).error();
  return fmt::format("s{:05d}", n + 1);
}

core::Status insertStepLocked(internal::MonthConn& db, const Step& s, const core::Clock& clock) {
  return db.run(
      "INSERT INTO steps(session_id, run_id, work_id, item_id, step, kind, fn, resource, action, "
      "archive_dir, blob_hash, written_rel, method, path, reversible, covered, uncovered, "
      "from_path, to_path, created_at) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
      s.SessionID, s.RunID, s.WorkID, s.ItemID, s.Step, s.Kind, s.Fn, s.Resource, s.Action,
      s.ArchiveDir, s.BlobHash, s.WrittenRel, s.Method, s.Path, s.Reversible, s.Uncovered, s.From,
      s.To, core::formatRFC3339Local(clock.now()));
}

// Everything of RecordStep after the lock is taken.
//
// The run row, the numbering, the insert and the work row share one
// transaction, so a step costs one commit; on a failure after the run row
// was filed the transaction is still committed, which keeps the run row as
// if each statement had committed on its own.
core::Result<Step> recordStepLocked(std::string_view site, const std::string& month, Step step,
                                    const ArchiveFiles& files, const core::Clock& clock) {
  TEVAKO_ASSIGN_OR_RETURN(internal::MonthConn * db, internal::openMonthLocked(site, month));

  auto dropConnection = [&] { internal::discardMonthLocked(site, month); };
  if (core::Status s = db->run("BEGIN IMMEDIATE"); !s.ok()) {
    dropConnection();
    return std::move(s).error();
  }
  // Ends the transaction, keeping what succeeded; returns the commit error.
  auto commit = [&]() -> core::Status {
    core::Status c = db->run("COMMIT");
    if (!c.ok()) {
      (void)db->run("ROLLBACK");
      dropConnection();
    }
    return c;
  };
  auto failDb = [&](core::Error err) -> core::Error {
    (void)commit();
    dropConnection();
    return err;
  };

  if (core::Status s =
          internal::ensureRun(*db, step.SessionID, step.RunID, step.WorkID, step.ItemID);
      !s.ok()) {
    (void)db->run("ROLLBACK");
    dropConnection();
    return std::move(s).error();
  }
  auto number = nextNumberLocked(*db, step.RunID);
  if (!number.ok()) return failDb(std::move(number).error());
  step.Step = *number;

  fs::path root(std::string{site});
  std::string archiveRel = "ops/" + month + "/archive/" + safeSeg(step.RunID) + "/" + step.Step;
  fs::path archiveAbs = root / archiveRel;
  // The folders whose entries this step changes, flushed before the row
  // commits: the step's own (its files), and the parent of every folder
  // made for it (only the run's, unless the run or month is new).
  std::vector<fs::path> toSync{archiveAbs};
  for (fs::path p = archiveAbs; p != root && p != p.parent_path() && !core::present(p);
       p = p.parent_path()) {
    toSync.push_back(p.parent_path());
  }
  if (core::Status s = internal::makeDir(archiveAbs); !s.ok()) {
    (void)commit();
    return std::move(s).error();
  }
  // The folder keeps this step's number, never another attempt's files: a
  // step that died or failed after writing some of its archive left them
  // here, and an undo would follow a stale "before.state" beside this
  // step's "before.raw". Their removal is made durable with the folder's
  // flush below, before the row commits.
  if (core::Status s = clearFolder(archiveAbs); !s.ok()) {
    (void)commit();
    return std::move(s).error();
  }

  for (const auto& [name, raw] : files) {
    if (!plainName(name)) {
      (void)commit();
      return core::Error(fmt::format("存档文件名不合法：{}", core::text::quote(name)));
    }
    bool mask = core::text::validUtf8(raw) && !name.ends_with(".file") &&
                !(step.Kind == "local" && name == "before.raw");
    std::string masked;
    if (mask) masked = Redact(raw);
    auto written = writeArchiveFile(root, month, archiveAbs, name, mask ? masked : raw, toSync);
    if (!written.ok()) {
      (void)commit();
      return std::move(written).error();
    }
    if (name == "written.body") step.WrittenRel = written->blobRel;
    if (!written->hash.empty()) step.BlobHash = written->hash;
  }
  // The row must never point at files a crash could take back: the files
  // were flushed as they were written; now their names and the folders made
  // for them.
  std::sort(toSync.begin(), toSync.end());
  toSync.erase(std::unique(toSync.begin(), toSync.end()), toSync.end());
  for (const fs::path& dir : toSync) {
    if (core::Status s = core::syncDir(dir); !s.ok()) {
      (void)commit();
      return std::move(s).error();
    }
  }
  step.ArchiveDir = archiveRel;
  step.Covered = false;  // the row says so whatever the caller passed
  step.Failed = false;

  if (core::Status s = insertStepLocked(*db, step, clock); !s.ok()) {
    return failDb(std::move(s).error());
  }
  if (!step.WorkID.empty()) {
    // Best effort: the step is recorded whether or not the work row follows.
    (void)internal::upsertWork(*db, step.SessionID, step.RunID, step.WorkID, step.ItemID, "open",
                               "", clock);
  }
  TEVAKO_RETURN_IF_ERROR(commit());
  if (step.Kind != "cover") internal::rememberLast(site, step.SessionID, step.RunID);
  return step;
}

}  // namespace

core::Result<Step> RecordStep(std::string_view site, std::string_view session,
                              std::string_view run, std::string_view work, std::string_view item,
                              Step step, const ArchiveFiles& files, const core::Clock& clock) {
  fillIDs(step, session, run, work, item);
  if (core::text::trim(step.RunID).empty()) return core::Error(kErrNoRun);
  const std::string month = MonthOfRun(step.RunID, clock.now());
  std::lock_guard lock(internal::ledgerMutex());
  auto recorded = recordStepLocked(site, month, std::move(step), files, clock);
  if (!recorded.ok()) return internal::ledgerError(recorded.error(), "record step", month);
  return recorded;
}

}  // namespace tevako::ops
