// Killing a child process at an exact point of its work: just before one of
// its system calls that change files. Those calls are the only points at
// which a process killed with SIGKILL can leave a different state on disk,
// so counting them names every state a crash can leave, the same in every
// run however busy the machine is.
#pragma once

#include <functional>

namespace tevako::testing {

struct KillRun {
  int calls = 0;        // calls that change files the child made (killAt when killed)
  bool killed = false;  // the child was killed (else it finished)
  bool traced = true;   // false: the child could not be traced (nothing ran)
  bool torn = false;    // the call killed at was a write cut in half
};

// Forks; the child runs `prepare`, stops for the parent, which runs
// `stopped` (the child's state is settled there: nothing of `work` has run),
// then runs `work` and exits. The parent traces the child (every thread of
// it) and kills it with SIGKILL at the entry of its call number `killAt`
// (from 0) that changes files — writes, renames, removals, new folders,
// links, truncations, changes of mode, opens that create or truncate —
// before that call runs. Syncs are not counted: a killed process's written
// data stays with the system either way. With `tear`, a write of more than
// one byte at that point is let through with half its bytes before the kill
// (what a kill landing inside a long write leaves; x86-64 only, elsewhere
// the kill comes before the write). Returns once the child is gone and
// reaped.
KillRun runKilledAt(int killAt, const std::function<void()>& prepare, const std::function<void()>& stopped,
                    const std::function<void()>& work, bool tear = false);

}  // namespace tevako::testing
