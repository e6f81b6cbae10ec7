// The other side of the session bus for the tray and the notices: a tray
// watcher and a notification service that record what reached them, on a
// connection and a thread of their own.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tevako::deskshell {

struct Notified {
  std::string app, icon, summary, body;
  uint32_t replaces = 0;
  int32_t expire = 0;
  int urgency = -1;  // the "urgency" hint, when given
};

class BusPeer {
 public:
  // `watcher` and `notifications`: which services to offer.
  BusPeer(bool watcher, bool notifications);
  ~BusPeer();

  // Waits (bounded) until `cond` holds over the records.
  bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10));

  std::vector<std::string> registered();  // services given to RegisterStatusNotifierItem
  std::vector<Notified> notified();
  std::vector<std::string> signals();  // "<member>" of signals from registered items

  // A synchronous call from this peer; null on error (the message in `error`).
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params,
                 std::string* error = nullptr);
  // A property of the object at `path` of `dest`.
  GVariant* property(const std::string& dest, const char* path, const char* iface, const char* name);
  bool hasOwner(const std::string& name);

 private:
  void run();
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar* iface, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self);

  bool watcher_, notifications_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::string> registered_;
  std::vector<Notified> notified_;
  std::vector<std::string> signals_;
};

// What a tray reads from the item registered as `service`: title, tooltip
// text, icon size and the icon's first pixel as ARGB (empty or zero where
// the item does not answer).
struct SeenTray {
  std::string title, tooltip;
  int width = 0, height = 0;
  uint32_t firstPixel = 0;
};
SeenTray trayLook(BusPeer& peer, const std::string& service);
// The item's menu entries, in order: their labels, and their descriptions
// in `hints` when given.
std::vector<std::string> trayMenu(BusPeer& peer, const std::string& service, std::vector<std::string>* hints);
// Clicks the menu entry `id`.
void trayClick(BusPeer& peer, const std::string& service, int id);

}  // namespace tevako::deskshell
