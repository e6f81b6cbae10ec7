// Real pointer input for window tests: the X server's test extension moves
// the pointer and presses buttons as a user would, so the events pass
// through the window manager, GTK and the web view like real ones.
#pragma once

#include <gtk/gtk.h>

#include <utility>

namespace tevako::deskshell {

class Pointer {
 public:
  Pointer();  // its own connection to the display
  ~Pointer();
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Each call returns once the server has taken the event.
  void moveTo(int x, int y);
  void press(unsigned button);
  void release(unsigned button);
  // Where the window's top left corner is on the screen, as the server has
  // it now. `xid` is from windowXid.
  std::pair<int, int> origin(unsigned long xid);
  // The top-level window the pointer is over as the server has it now (the
  // root window's child, so a managed window's frame), or 0 over none.
  unsigned long windowUnder();

 private:
  void* display_;
};

// The X window behind a shown GTK window; on the window's thread.
unsigned long windowXid(GtkWindow* window);

}  // namespace tevako::deskshell
