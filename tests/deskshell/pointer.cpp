/*
 * Injects pointer input through the XTest extension and answers where windows and the pointer are,
 * over one X connection that the object opens and closes itself. The handle is stored as void*,
 * and dpy casts it back for each Xlib call. ok() must be true before an input or query method is
 * called.
 */
#include "pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tevako::deskshell {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

Pointer::Pointer() : display_(XOpenDisplay(nullptr)) {}

Pointer::~Pointer() {
  if (display_) XCloseDisplay(dpy(display_));
}

void Pointer::moveTo(int x, int y) {
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
  XSync(dpy(display_), False);
}

void Pointer::press(unsigned button) {
  XTestFakeButtonEvent(dpy(display_), button, True, CurrentTime);
  XSync(dpy(display_), False);
}

void Pointer::release(unsigned button) {
  XTestFakeButtonEvent(dpy(display_), button, False, CurrentTime);
  XSync(dpy(display_), False);
}

std::pair<int, int> Pointer::origin(unsigned long xid) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy(display_), xid, DefaultRootWindow(dpy(display_)), 0, 0, &x, &y, &child);
  return {x, y};
}

unsigned long Pointer::windowUnder() {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(dpy(display_), DefaultRootWindow(dpy(display_)), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return child;
}

// The GDK window exists only once the widget is realised.
unsigned long windowXid(GtkWindow* window) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))); }

}  // namespace tevako::deskshell
