// Running a program to completion: argv array (never a shell), working
// folder, environment, standard input, separate capped capture of standard
// output and standard error, a time-out and cancellation that kill the
// program together with everything it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tevako::core {

// How the child's environment is made from ProcessOptions::env.
enum class EnvMode {
  kInherit,  // this process's environment, with `env` set on top (same names replaced)
  kReplace,  // exactly `env`, nothing inherited
};

inline constexpr size_t kDefaultOutputCap = 16 << 20;  // 16 MiB

struct ProcessOptions {
  // argv[0] is the program: a text with "/" is a path (a relative one is
  // taken from `dir` when that is set); a bare name is looked up in this
  // process's PATH (not in `env`).
  std::vector<std::string> argv{};
  // Working folder of the child; empty keeps this process's.
  std::filesystem::path dir{};
  EnvMode envMode = EnvMode::kInherit;
  // Names must be non-empty and hold no "="; no text may hold a NUL byte.
  std::vector<std::pair<std::string, std::string>> env{};
  // Bytes for standard input, which then ends; nullopt gives /dev/null. A
  // child that stops reading early drops the rest without an error.
  std::optional<std::string> input{};
  // At most this many bytes of each stream are kept; the rest is read and
  // dropped (so the child never blocks on a full pipe) and the stream's
  // truncated flag is set. Output of exactly the cap is not truncated.
  size_t stdoutCap = kDefaultOutputCap;
  size_t stderrCap = kDefaultOutputCap;
  // Zero: no time-out of its own (the context's deadline still applies).
  std::chrono::nanoseconds timeout{0};
  // The child leads a new session (and with it a new process group) instead
  // of only a group of its own, so that it is cut off from this process's
  // terminal and outlives this process and its session.
  bool newSession = false;
};

struct ProcessResult {
  std::string out;  // standard output, at most stdoutCap bytes
  std::string err;  // standard error, at most stderrCap bytes
  bool outTruncated = false;
  bool errTruncated = false;
  int exitCode = -1;  // 0–255 when the program exited by itself; else -1
  int signal = 0;     // the signal that ended the program; else 0
  bool timedOut = false;   // killed because `timeout` passed
  bool cancelled = false;  // killed (or never started) because the context ended; ctx.err() says why
  bool succeeded() const { return exitCode == 0 && !timedOut && !cancelled; }
};

// Runs `opts.argv` to completion and returns what it did. The child gets a
// process group of its own; on time-out or when `ctx` ends the whole group
// is killed (SIGKILL), grandchildren included, and the result says so. When
// the program ends by itself, what it left running in its group is killed
// too, so nothing outlives the run or holds its output open. A descendant
// that left the group and keeps the output open holds the call until the
// time-out or the context ends. A context that has already ended starts
// nothing and gives a result with `cancelled` set.
//
// Errors: a bad argument (empty argv, NUL bytes, a bad variable name), a
// working folder that is not a folder, a program that cannot be started
// ("starting \"prog\": No such file or directory"), or a failing system
// call while waiting (the child is then killed and reaped). A non-zero exit
// is not an error.
//
// Blocks the calling thread; starts no threads. Every descriptor it opens
// is close-on-exec, so children started at the same time by other threads
// do not inherit them.
Result<ProcessResult> runProcess(const Context& ctx, const ProcessOptions& opts);

// Starts `opts.argv` and returns without waiting for it: the program runs
// on in a process group of its own (in a session of its own with
// `newSession`), with /dev/null for its three standard
// streams, and its exit status is collected in the background so it never
// lingers as a zombie. `input`, the output caps and `timeout` are not used.
//
// Errors: the bad arguments runProcess refuses, and a program that cannot
// be started ("starting \"prog\": No such file or directory"); what the
// program does once started is not reported.
Status startProcess(const ProcessOptions& opts);

}  // namespace tevako::core
