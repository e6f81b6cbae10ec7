// The last-run pointer <site>/ops/last.json: {"last": {session: run, …}}.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::ops::internal {

using LastMap = std::map<std::string, std::string>;  // session (or "_") → run

std::filesystem::path lastPath(std::string_view site);

// The pointer's map. nullopt when the file does not exist; the read error
// for any other failure to read it; an empty map when it does not parse as
// the pointer record; kErrNoSite for a blank site folder.
core::Result<std::optional<LastMap>> readLast(std::string_view site);

// Files `run` as the last run of `session` ("_" when empty) and rewrites the
// file atomically (0644) when that changes it. Best effort: reports nothing.
// A file that exists but cannot be read is left alone rather than replaced
// by a pointer that would forget the other sessions. The caller holds
// ledgerMutex(), which keeps read-modify-write cycles apart and guards the
// remembered copy of the last pointer written (reused while the file on
// disk is still that one, so a turn's many steps do not re-read it).
void rememberLast(std::string_view site, std::string_view session, std::string_view run);

}  // namespace tevako::ops::internal
