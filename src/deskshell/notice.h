// Desktop notices through the freedesktop notification service.
#pragma once

#include <string>

namespace tevako::deskshell {

struct Notice {
  std::string appName;
  std::string title;
  std::string body;
};

// Shows `notice` by starting "notify-send" (urgency normal; title and body
// after "--", so a text that begins with "-" stays text), or, only when
// that program cannot be started, "gdbus" calling Notify on the session bus
// with a 5000 ms expiry. Returns at once: the program's outcome is not
// awaited, and a notice neither program can show is lost without error.
void showNotice(const Notice& notice);

}  // namespace tevako::deskshell
