/*
 * Tells whether a work has steps with an archive folder on record, and whether such a folder is
 * still on disk, by listing each run that last.json names.
 */
#include "ops/undo_available.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "core/confine.h"
#include "core/text.h"
#include "ops/internal/last_pointer.h"
#include "ops/list_steps.h"

namespace tevako::ops {

namespace fs = std::filesystem;

std::pair<bool, bool> UndoAvailable(std::string_view site, std::string_view work,
                                    const core::Clock& clock) {
  std::pair<bool, bool> out{false, false};
  if (core::text::trim(work).empty()) return out;
  auto last = internal::readLast(site);
  if (!last.ok() || !last->has_value()) return out;
  std::set<std::string> seen;
  for (const auto& [session, run] : **last) {
    if (!seen.insert(run).second) continue;
    auto steps = ListRunSteps(site, run, clock);
    if (!steps.ok()) continue;
    for (const Step& s : *steps) {
      if (s.WorkID != work || s.ArchiveDir.empty()) continue;
      // The record alone sets the first flag; the second needs the folder itself. A step whose
      // folder was deleted gives (true, false).
      out.first = true;
      // Confined as ReadArchive confines it: a folder it would refuse to
      // read from is no archive.
      auto dir = core::confine(site, s.ArchiveDir);
      // With an error code, a missing folder counts as false instead of throwing.
      std::error_code ec;
      if (dir.ok() && fs::is_directory(*dir, ec)) out.second = true;
    }
  }
  return out;
}

}  // namespace tevako::ops
