// The program's desktop window: how the shell is set up to show the page
// and bind the one App to it.
#pragma once

#include "app/app.h"
#include "deskshell/assets.h"
#include "deskshell/shell.h"

namespace tevako::app {

// The window of the program: titled "管理运营端", frameless (the page draws
// its title area and window buttons), 1280 × 800 when restored, opened
// maximised, hidden rather than closed by the close button, painted in the
// page's default canvas colour until the page draws; `assets` served as the
// page's root, `app`'s page calls bound as the one object "App", and
// App::startup as the shell's start-up. `app` must outlive the shell and
// every page call still running after it.
deskshell::Options windowOptions(App& app, deskshell::Assets assets);

}  // namespace tevako::app
