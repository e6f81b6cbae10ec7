// The ledger step: one recorded change of a run, with its archive folder.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace tevako::ops {

// One row of `steps`. The same record is passed to RecordStep and returned
// by it and by the listings. Kinds: "local" (a file of the site folder),
// "api" (a server write), "cover" (undo's compensation of an api step).
struct Step {
  std::string SessionID;
  std::string RunID;       // required when recording
  std::string WorkID;
  std::string Step;        // "s00001", …: the number within the run
  std::string Kind;
  std::string Fn;          // local: the action word; api: the API function; cover: "cover:" + Fn
  std::string Resource;    // local: the site-relative path (a rename's old path)
  std::string Action;
  std::string ArchiveDir;  // "ops/<YYYY-MM>/archive/<run segment>/<step>", site-relative
  std::string BlobHash;    // SHA-256 (hex) of a content that went to the blob store
  std::string WrittenRel;  // blob path of "written.body" when it went there
  std::string Method;
  std::string Path;
  bool Reversible = true;
  bool Covered = false;
  std::string Uncovered;   // why undo did not or cannot restore it
  bool Failed = false;
  std::string From;
  std::string To;
  std::string ItemID;
};

// The record's JSON form: an object with the keys "session_id", "run_id",
// "work_id", "step", "kind", "fn", "resource", "action", "archive_dir",
// "blob_hash", "written_rel", "method", "path", "reversible", "covered",
// "uncovered", "failed", "from", "to", "item_id", in that order. Never fails.
std::string toJson(const Step& s);

// Reads that form: keys match case-insensitively, unknown keys are ignored,
// absent or null keys keep their defaults. Fails with core::json's
// kErrBadJson for text that is not JSON and kErrWrongType for a value of
// the wrong type.
core::Result<Step> stepFromJson(std::string_view text);

}  // namespace tevako::ops
