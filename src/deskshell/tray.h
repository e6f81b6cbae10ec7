// A tray icon with a menu, on a thread of its own, shown by whatever tray
// the desktop offers (the StatusNotifierItem protocol over the session
// D-Bus, with its menu as a com.canonical.dbusmenu object).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tevako::deskshell {

// What the icon shows; changed as a whole.
struct TrayLook {
  std::string iconPng;  // the bytes of a PNG image (128 × 128 suits every tray)
  std::string title;
  std::string tooltip;
};

struct TrayEntry {
  std::string label;
  std::string hint;  // offered to assistive tools as the entry's description
  std::function<void()> onClick;
};

struct TrayOptions {
  std::string id;  // the program's name for the desktop
  TrayLook look;
  std::function<void()> onActivate;  // a click on the icon itself
  std::vector<TrayEntry> entries;    // the menu, in order
};

class Tray {
 public:
  // Starts the tray on a thread of its own (which runs the tray's loop for
  // the tray's whole life) and returns at once. Without a session bus or a
  // tray on the desktop the icon is simply not there; it appears when a
  // tray starts later. The click handlers run on the tray's thread.
  static std::unique_ptr<Tray> start(TrayOptions opts);

  // Ends the tray's loop (the icon goes away); later calls do nothing. May
  // be called from any thread, a click handler included.
  void stop();
  // Stops the tray and waits for its thread, unless called on that thread.
  ~Tray();

  // Changes what the icon shows; any thread, also before the tray is up.
  void setLook(TrayLook look);

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  struct Impl;
  explicit Tray(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the tray's thread
};

}  // namespace tevako::deskshell
