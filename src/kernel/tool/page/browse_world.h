// What the browse tools reach outside the program through: the browser
// engine their sessions open tabs in and the HTTP client of the static
// page fetch. The program uses the shared engine (browser::DefaultEngine)
// and a fresh client that trusts the system's roots; a test sets an engine
// whose browser runs as its unprivileged user and a client that trusts its
// test CA.
#pragma once

#include <chrono>
#include <optional>

#include "browser/engine.h"
#include "httpx/client.h"

namespace tevako::kernel::tool::page {

// The engine of the browse tools' sessions.
browser::Engine& browseEngine();

// The client of one static fetch, bounded by `timeout`.
httpx::Client fetchClient(std::chrono::milliseconds timeout);

// Replaces the engine (null: the shared engine again) and the client
// settings (none: a fresh client again). Not synchronised with running
// tools: set before the tools run.
void setBrowseWorldForTesting(browser::Engine* engine, std::optional<httpx::Settings> client);

}  // namespace tevako::kernel::tool::page
