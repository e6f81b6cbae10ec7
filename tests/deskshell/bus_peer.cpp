/*
 * Plays the desktop's side of the session bus: a tray watcher, a notification server, or both, on
 * a thread with its own main loop. Calls and signals that arrive there are recorded under mu_, and
 * cv_ wakes whoever waits for them; other threads read the records as copies. The free functions
 * at the end act as a panel would, asking a tray item for its look and menu and clicking an entry.
 */
#include "bus_peer.h"

namespace tevako::deskshell {

namespace {

// The order of the two interfaces matters: run takes the watcher as interfaces[0] and the
// notifications as interfaces[1]. GDBus checks incoming arguments against these signatures before
// onCall sees them, so the formats used there must match.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

}  // namespace

BusPeer::BusPeer(bool watcher, bool notifications)
    : watcher_(watcher), notifications_(notifications), context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mu_);
  // Returns once run has registered its objects and asked for its names. The flag covers the case
  // where the thread is ready before this wait starts.
  cv_.wait(lock, [&] { return ready_; });
}

BusPeer::~BusPeer() {
  // The quit is queued in the loop's own context. Called directly, it could come between ready_
  // being set and g_main_loop_run, and be lost.
  g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
  // The thread uses the loop and the context until it ends, so they are released after the join.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusPeer::run() {
  // Objects registered and signals subscribed on this thread are delivered to its default context.
  // Without the push the callbacks would go to the global one, which loop_ does not run.
  g_main_context_push_thread_default(context_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A private connection, not the shared one from g_bus_get: the peer has a unique name of its own
  // and can close the connection when it ends.
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&BusPeer::onCall, nullptr, nullptr, {}};
  auto own = [&](const char* name) {
    // Owned synchronously, so the service is there when the constructor returns.
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  };
  // In both blocks the object is registered before the name is requested, so a client that sees
  // the name finds the object behind it.
  if (watcher_) {
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    own("org.kde.StatusNotifierWatcher");
  }
  if (notifications_) {
    g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[1], &vtable, this,
                                      nullptr, nullptr);
    own("org.freedesktop.Notifications");
  }
  // No sender is given, so signals from any tray item at that path are noted, by member name
  // alone.
  g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*, gpointer self) {
        auto* p = static_cast<BusPeer*>(self);
        std::lock_guard lock(p->mu_);
        p->signals_.emplace_back(member);
        p->cv_.notify_all();
      },
      this, nullptr);
  {
    // Set after the services and the subscription, since the constructor returns on it.
    std::lock_guard lock(mu_);
    ready_ = true;
    cv_.notify_all();
  }
  // Blocks until the destructor's quit runs; the clean-up below then happens on the thread that
  // made the connection.
  g_main_loop_run(loop_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

// Runs on the peer's thread. Each branch sends exactly one reply, because a caller without one
// would wait until its timeout. The record is added before the reply, and the notify at the end
// wakes waitFor.
void BusPeer::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  auto* p = static_cast<BusPeer*>(self);
  std::string m(method);
  std::lock_guard lock(p->mu_);
  if (m == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    p->registered_.emplace_back(service);
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (m == "Notify") {
    Notified n;
    const gchar *app, *icon, *summary, *body;
    GVariant* hints = nullptr;
    // &s lends pointers into params, so the strings are copied below. The null skips the list of
    // actions, and @a{sv} hands over a reference that must be released.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &n.replaces, &icon, &summary, &body, nullptr, &hints, &n.expire);
    n.app = app;
    n.icon = icon;
    n.summary = summary;
    n.body = body;
    guchar urgency = 0;
    // Found only if the hint is a byte; otherwise n.urgency keeps its default.
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) n.urgency = urgency;
    g_variant_unref(hints);
    p->notified_.push_back(n);
    // The id is the count after adding, so the first notification gets 1. A replacement is
    // recorded as a further entry and gets a new id too.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", static_cast<guint32>(p->notified_.size())));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "peer", "tests", "1", "1.2"));
  } else {
    // CloseNotification ends up here and gets an empty reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  p->cv_.notify_all();
}

bool BusPeer::waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
  // The condition takes the lock itself (and may ask the bus), so it is
  // checked outside it: again at each record, and every 20 ms for what the
  // records do not show.
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    // The deadline is looked at after the condition, so even a zero limit gets one check, and the
    // last sleep is followed by another.
    if (std::chrono::steady_clock::now() > until) return false;
    std::unique_lock lock(mu_);
    // No predicate is needed: an early wake-up just leads to another check. The lock is gone at
    // the end of each turn, before cond takes it again.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

std::vector<std::string> BusPeer::registered() {
  // The copy is made under the lock, so the caller can walk it while the peer's thread adds more.
  std::lock_guard lock(mu_);
  return registered_;
}
std::vector<Notified> BusPeer::notified() {
  std::lock_guard lock(mu_);
  return notified_;
}
std::vector<std::string> BusPeer::signals() {
  std::lock_guard lock(mu_);
  return signals_;
}

// Waits up to five seconds. The caller owns the returned variant and must release it; on failure
// the result is null and the reason goes to error, if given. A floating params is consumed by the
// call.
GVariant* BusPeer::call(const std::string& dest, const char* path, const char* iface, const char* method,
                        GVariant* params, std::string* error) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus_, dest.c_str(), path, iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!r && error) *error = err->message;
  if (err) g_error_free(err);
  return r;
}

GVariant* BusPeer::property(const std::string& dest, const char* path, const char* iface, const char* name) {
  GVariant* r = call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
  if (!r) return nullptr;
  GVariant* v = nullptr;
  // Get wraps the value in a variant inside a tuple. The inner value holds its own reference, so
  // the reply can be released first; the caller releases the value.
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

bool BusPeer::hasOwner(const std::string& name) {
  GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     g_variant_new("(s)", name.c_str()));
  // A failed query looks the same as a name without an owner.
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

// Each property is asked for on its own, and one that is missing leaves its fields at their
// defaults.
SeenTray trayLook(BusPeer& peer, const std::string& service) {
  SeenTray s;
  const char* item = "org.kde.StatusNotifierItem";
  if (GVariant* v = peer.property(service, "/StatusNotifierItem", item, "Title")) {
    s.title = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
  }
  if (GVariant* v = peer.property(service, "/StatusNotifierItem", item, "ToolTip")) {
    const gchar* text = nullptr;
    // The tooltip's third member is kept and the others are skipped. The text belongs to v, so it
    // is copied before v is released.
    g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
    s.tooltip = text;
    g_variant_unref(v);
  }
  if (GVariant* v = peer.property(service, "/StatusNotifierItem", item, "IconPixmap")) {
    // An item may offer several sizes or none; the first is read, and an empty list leaves width
    // and height untouched.
    if (g_variant_n_children(v) > 0) {
      GVariant* first = g_variant_get_child_value(v, 0);
      GVariant* bytes = nullptr;
      g_variant_get(first, "(ii@ay)", &s.width, &s.height, &bytes);
      gsize n = 0;
      const auto* p = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
      // Puts the first four bytes together with the highest first: FF 10 20 30 becomes 0xFF102030.
      // The cast comes before the shift because FF << 24 overflows a signed int.
      if (n >= 4) s.firstPixel = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      g_variant_unref(bytes);
      g_variant_unref(first);
    }
    g_variant_unref(v);
  }
  return s;
}

std::vector<std::string> trayMenu(BusPeer& peer, const std::string& service, std::vector<std::string>* hints) {
  std::vector<std::string> labels;
  const gchar* allProperties[] = {nullptr};
  // Asks for the layout below the root, item 0, at any depth (-1); the empty list of names means
  // all properties. Just the top-level entries are read from the reply.
  GVariant* r = peer.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, allProperties));
  if (!r) return labels;
  GVariant* layout = g_variant_get_child_value(r, 1);
  // A layout node is made of id, properties and children, hence index 2 here and index 1 for the
  // properties below. Each child is boxed in a variant of its own.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    // The empty defaults stay when a property is absent, as for a separator without a label. Every
    // entry therefore adds one label and one hint, and the two lists match by index.
    const gchar* label = "";
    const gchar* hint = "";
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "accessible-desc", "&s", &hint);
    labels.emplace_back(label);
    if (hints) hints->emplace_back(hint);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return labels;
}

// The id is the menu's own item id, not a position in the list from trayMenu. A failed call is
// ignored, so a test has to look for the click's effect.
void trayClick(BusPeer& peer, const std::string& service, int id) {
  GVariant* r = peer.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
}

}  // namespace tevako::deskshell
