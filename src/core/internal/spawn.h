// What the two ways of starting a child share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/process.h"

namespace tevako::core::internal {

// Refuses an empty argv, NUL bytes, bad variable names and a working folder
// that is not a folder, with errors that name the program.
Status checkLaunch(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                   const std::vector<std::pair<std::string, std::string>>& env);

// The child's environment as "NAME=value" texts.
std::vector<std::string> buildEnv(EnvMode mode, const std::vector<std::pair<std::string, std::string>>& env);

// The NULL-terminated pointer array over `v` (which must outlive it).
std::vector<char*> pointers(std::vector<std::string>& v);

// write() that turns a reader gone away into EPIPE without raising
// SIGPIPE, which would otherwise end the whole program.
ssize_t writeNoSigpipe(int fd, const char* p, size_t n);

// Reaps the child and returns its wait status; -1 when it was reaped elsewhere.
int reap(pid_t pid);

}  // namespace tevako::core::internal
