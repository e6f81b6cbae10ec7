#include "ops/capture.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/confine.h"
#include "core/files.h"
#include "core/text.h"
#include "ops/errors.h"
#include "core/path.h"
#include "ops/record_step.h"

namespace tevako::ops {

namespace fs = std::filesystem;

namespace {

class Capture {
 public:
  Capture(std::string_view site, const CaptureRequest& req, const core::Clock& clock)
      : site_(site), req_(req), clock_(clock) {}

  core::Status record(std::string_view action, std::string_view resource, ArchiveFiles files) {
    Step s;
    s.Kind = "local";
    s.Fn = action;
    s.Action = action;
    s.Resource = resource;
    s.From = req_.From;
    s.To = req_.To;
    s.Reversible = true;
    auto r = RecordStep(site_, req_.SessionID, req_.RunID, req_.WorkID, req_.ItemID, std::move(s),
                        files, clock_);
    if (!r.ok()) return std::move(r).error();
    return core::okStatus();
  }

  core::Status recordFileDelete(const fs::path& abs, const std::string& rel) {
    TEVAKO_ASSIGN_OR_RETURN(std::string bytes, core::readFile(abs));
    return record("delete", rel, {{"before.raw", std::move(bytes)}});
  }

  core::Status recordFolderDelete(const std::string& rel) {
    return record("delete", rel, {{std::string(kBeforeState), std::string(kStateFolder)}});
  }

  // Everything beneath a folder about to be removed, each file with its
  // bytes, deepest entries first so that the restore, which applies steps
  // newest first, makes every folder before what goes into it.
  core::Status captureBeneath(const fs::path& absDir, const std::string& relDir) {
    struct Entry {
      std::string rel;
      fs::path abs;
      bool folder;
    };
    std::vector<Entry> found;
    TEVAKO_RETURN_IF_ERROR(walk(absDir, relDir, found));
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if (it->folder) {
        TEVAKO_RETURN_IF_ERROR(recordFolderDelete(it->rel));
      } else {
        TEVAKO_RETURN_IF_ERROR(recordFileDelete(it->abs, it->rel));
      }
    }
    return core::okStatus();
  }

  template <class Entries>
  core::Status walk(const fs::path& absDir, const std::string& relDir, Entries& found) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(absDir, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename());
    }
    if (ec) return core::osError("listing " + absDir.string(), ec);
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
      fs::path abs = absDir / name;
      std::string rel = relDir + "/" + name.string();
      fs::file_status st = fs::symlink_status(abs, ec);
      if (ec) return core::statError(abs.string(), ec);
      // Links and special files are removed without their targets being
      // touched; there is nothing of theirs to keep.
      if (fs::is_directory(st)) {
        found.push_back({rel, abs, true});
        TEVAKO_RETURN_IF_ERROR(walk(abs, rel, found));
      } else if (fs::is_regular_file(st)) {
        found.push_back({rel, abs, false});
      }
    }
    return core::okStatus();
  }

  // The folders above `rel` that the change is about to make, outermost
  // first, each as a "mkdir" step: the restore, applying steps newest
  // first, then takes away the file and every folder made for it. A folder
  // recorded before by this run is recorded again and dropped by the
  // restore as a repeat.
  core::Status recordMissingParents(const std::string& rel) {
    std::vector<std::string> missing;
    for (std::string up = core::path::dir(rel); up != "." && !up.empty();
         up = core::path::dir(up)) {
      TEVAKO_ASSIGN_OR_RETURN(std::string confined, core::confine(site_, up));
      std::error_code ec;
      if (fs::exists(fs::status(confined, ec))) break;
      missing.push_back(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      TEVAKO_RETURN_IF_ERROR(record("mkdir", *it, {}));
    }
    return core::okStatus();
  }

  core::Status run(const std::string& rel) {
    // The file the store is about to change, confined as the store confines
    // it: what is archived is what will be overwritten or removed.
    TEVAKO_ASSIGN_OR_RETURN(std::string confined, core::confine(site_, rel));
    const fs::path abs(confined);
    const std::string& action = req_.Action;
    std::error_code ec;
    if (action == "mkdir") {
      fs::file_status st = fs::status(abs, ec);
      if (!ec && fs::exists(st)) return core::okStatus();
      TEVAKO_RETURN_IF_ERROR(recordMissingParents(rel));
      return record("mkdir", rel, {});
    }
    if (action == "rename") {
      std::string_view from = core::text::trim(req_.From), to = core::text::trim(req_.To);
      if (from.empty() || to.empty()) return core::okStatus();
      TEVAKO_RETURN_IF_ERROR(core::confine(site_, from));
      TEVAKO_RETURN_IF_ERROR(core::confine(site_, to));
      return record("rename", rel, {});
    }
    if (action == "delete") {
      fs::file_status st = fs::status(abs, ec);
      if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(st))) {
        return core::okStatus();
      }
      if (ec) return core::statError(abs.string(), ec);
      if (fs::is_directory(st)) {
        TEVAKO_RETURN_IF_ERROR(captureBeneath(abs, rel));
        return recordFolderDelete(rel);
      }
      return recordFileDelete(abs, rel);
    }
    if (action.empty() || action == "create" || action == "modify") {
      auto old = core::readFile(abs);
      if (!old.ok()) {
        if (!old.error().is(core::kFileNotFound)) return std::move(old).error();
        TEVAKO_RETURN_IF_ERROR(recordMissingParents(rel));
        return record("create", rel, {{std::string(kBeforeState), std::string(kStateAbsent)}});
      }
      if (*old == req_.Content) return core::okStatus();
      return record("modify", rel, {{"before.raw", std::move(*old)}});
    }
    return core::okStatus();
  }

 private:
  std::string_view site_;
  const CaptureRequest& req_;
  const core::Clock& clock_;
};

}  // namespace

bool skipLocal(std::string_view cleaned) {
  return core::path::isOrUnder(cleaned, "ops") || core::path::isOrUnder(cleaned, "logo") || core::path::isOrUnder(cleaned, "工件") ||
         cleaned.starts_with("site.db");
}

core::Status CaptureLocal(std::string_view site, const CaptureRequest& request,
                          const core::Clock& clock) {
  if (core::text::trim(site).empty() || core::text::trim(request.RunID).empty()) {
    return core::okStatus();
  }
  std::string rel = core::path::clean(core::text::trim(request.Resource));
  if (rel.empty() || rel == ".") return core::okStatus();
  if (core::path::escapes(rel)) return core::Error(kErrOutside);
  if (skipLocal(rel)) return core::okStatus();
  return Capture(site, request, clock).run(rel);
}

}  // namespace tevako::ops
