// Whole-file writes and folder creation with explicit permissions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"

namespace tevako::core {

inline constexpr unsigned kModeFile = 0644;
inline constexpr unsigned kModeSecret = 0600;
inline constexpr unsigned kModeDir = 0755;

// The kind of an error about a file or folder that does not exist (ENOENT),
// so callers can tell "missing" from "unreadable".
inline constexpr ErrorKind kFileNotFound{"no such file or directory"};

// Writes `data` to a temporary file in the same folder with exactly `mode`
// (the umask does not narrow it), flushes it to disk and renames it over
// `path`, so readers see the old or the new content, never a torn one. The
// folder must exist. On error `path` is unchanged, the temporary file is
// removed and the error names `path` and errno's text.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                       unsigned mode = kModeFile);

// Writes `data` to `path` in place (created or truncated) with exactly
// `mode`. Not atomic: for files that nobody reads while they are written,
// such as a fresh archive file. Errors name the path.
Status writeFile(const std::filesystem::path& path, std::string_view data,
                 unsigned mode = kModeFile);

// writeFile, then flushed to disk: when it returns, the content is durable.
// The file's name in its folder becomes durable with syncDir of the folder.
Status writeFileSynced(const std::filesystem::path& path, std::string_view data,
                       unsigned mode = kModeFile);

// Flushes the entries of the folder `dir` to disk, so that files and
// folders created, renamed or removed in it stay so after a crash.
Status syncDir(const std::filesystem::path& dir);

// Writes all of `data` to `fd`, retrying short writes and EINTR. Returns 0
// or the errno of the first failure.
int writeAll(int fd, std::string_view data);

// The error of a failed system call: `what` (what was being done, and to
// which path), ": " and the system's text for `err`, e.g. "reading /a/b: No
// such file or directory". Of kind kFileNotFound when `err` is ENOENT, so
// callers can tell "missing" from "unreadable". Every errno and
// std::error_code of the program becomes an Error through these two.
Error osError(std::string_view what, int err);
Error osError(std::string_view what, const std::error_code& ec);

// The error of a failed status look-up of `what`: "looking at <what>: …",
// of kind kFileNotFound when nothing is there.
Error statError(std::string_view what, const std::error_code& ec);

// True when something is at `path`, a dangling symbolic link included (the
// link itself is looked at, not what it points to).
bool present(const std::filesystem::path& path);

// Reads a whole file. Errors carry errno's text and the path; a missing file
// is of kind kFileNotFound. Reading a folder is an error, and so is a named
// pipe, which is never waited on.
Result<std::string> readFile(const std::filesystem::path& path);

// Creates `path` and its missing parents with exactly `mode` (existing
// folders are fine and keep their mode; an existing non-folder on the way is
// an error). Folders made before a failure stay.
Status makeDirs(const std::filesystem::path& path, unsigned mode = kModeDir);

// Opens with O_CLOEXEC added to `flags`; returns the descriptor or an error
// naming the path (kind kFileNotFound when it does not exist). The caller
// owns and closes the descriptor.
Result<int> openCloexec(const std::filesystem::path& path, int flags, unsigned mode = kModeFile);

// The process that wrote the temporary file `name` of writeFileAtomic
// (".<name>.tmp-<pid>-<n>"); nullopt for any other name.
std::optional<long> tempFileOwner(std::string_view name);

// Removes, at any depth under `folder`, the temporary files of
// writeFileAtomic whose writing process is gone (killed before it could
// rename or remove them); those of living processes stay. Links are not
// followed. Returns how many were removed; a folder that cannot be listed
// is passed over. Never fails.
int sweepStaleTemps(const std::filesystem::path& folder);

}  // namespace tevako::core
