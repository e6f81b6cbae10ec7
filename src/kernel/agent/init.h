// The agent package's start-up step.
#pragma once

namespace tevako::kernel::agent {

// Runs once, on the first call, during single-threaded program start and
// before any turn: runs the capability family's start-up (the tool tables
// and the capability catalogue), reads the shared prompt parts, then
// registers the eleven built-in agents in registry order with their filled
// instructions. Later calls do nothing. A missing prompt file or a refused
// registration stops the program with its message on standard error. The
// program calls it at start; tests call it before using the registry.
void Init();

}  // namespace tevako::kernel::agent
