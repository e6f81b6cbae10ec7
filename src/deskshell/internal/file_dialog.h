// The native dialog for choosing several files, on the window's thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "deskshell/shell.h"

namespace tevako::deskshell::internal {

// Shows the dialog over `parent` and returns at once; `done` gets the
// chosen paths (empty when cancelled) on the window's thread once the
// dialog is answered. The dialog goes with its parent window.
void showFileDialog(GtkWindow* parent, const OpenFilesOptions& opts,
                    std::function<void(std::vector<std::string>)> done);

// The same, waiting in a loop of its own until the dialog is answered.
std::vector<std::string> runFileDialogNow(GtkWindow* parent, const OpenFilesOptions& opts);

}  // namespace tevako::deskshell::internal
