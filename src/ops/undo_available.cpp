#include "ops/undo_available.h"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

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
  std::string root(site);
  for (const auto& [session, run] : **last) {
    if (!seen.insert(run).second) continue;
    auto steps = ListRunSteps(site, run, clock);
    if (!steps.ok()) continue;
    for (const Step& s : *steps) {
      if (s.WorkID != work || s.ArchiveDir.empty()) continue;
      out.first = true;
      std::error_code ec;
      // Joined as text, as ReadArchive does: a rooted stored folder stays below the site.
      if (fs::is_directory(fs::path(root + "/" + s.ArchiveDir), ec)) out.second = true;
    }
  }
  return out;
}

}  // namespace tevako::ops
