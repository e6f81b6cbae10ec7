// Getting work onto the thread that runs the window's loop.
#pragma once

#include <functional>

namespace tevako::deskshell::internal {

// Queues `fn` on the default main context; it runs on the next turn of the
// window's loop, never inside this call.
void postToMain(std::function<void()> fn);

// True on the thread that runs the window's loop while it runs.
bool onMainThread();

}  // namespace tevako::deskshell::internal
