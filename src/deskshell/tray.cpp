/*
 * Puts an icon with a menu into the desktop's tray by exporting two D-Bus objects, one for the
 * item and one for its menu, over a session bus connection of its own. The Tray handle shares an
 * Impl with a thread that runs a private GLib main loop, and bus requests, property reads and the
 * click handlers are all served there. Other threads reach it by queueing jobs, while the look and
 * the stop flag cross under a mutex. A new look is stored first and then announced by signals,
 * after which the desktop reads the properties back. Ending goes the same way: a queued job quits
 * the loop, and the thread then closes the bus and empties its queue.
 */
#include "deskshell/tray.h"

#include <gio/gio.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace tevako::deskshell {

namespace {

// Registration passes a bus name without a path, so trays look for the item at this fixed path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Handed out through the item's "Menu" property, so it must stay the path the menu object is
// registered at.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The order of the two interfaces matters: run() takes the first for the item's path and the
// second for the menu's. A method declared here needs a branch in call(), and a property a case in
// itemProperty().
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  </interface>
</node>)xml";

// The tray's images as the protocol carries them: width, height and ARGB32
// pixels in network byte order. A PNG that does not decode (or is beyond
// reason) gives no image rather than a broken one.
GVariant* pixmaps(const std::string& png) {
  // The result is a floating reference, which the caller passes on to a property reply or into a
  // larger variant. With no usable image the list is still a valid, empty array of the same type.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  int w = 0, h = 0, channels = 0;
  // The limit of 64 MiB (67108864 bytes) keeps the size within an int for the casts. The header is
  // read before any pixel is decoded, so an image above 1024 by 1024 is turned down before memory
  // is taken for it; the largest accepted one needs 4 MiB of pixels.
  if (!png.empty() && png.size() < (64u << 20) &&
      stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w, &h,
                            &channels) &&
      w > 0 && h > 0 && w <= 1024 && h <= 1024) {
    // The last argument asks for four channels whatever the file holds, so the loop below can
    // count on 4 bytes per pixel; an image without alpha comes out opaque.
    stbi_uc* rgba = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                          &w, &h, &channels, 4);
    if (rgba) {
      size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
      auto* argb = static_cast<guchar*>(g_malloc(n * 4));
      // Moves alpha from the end to the front, byte by byte, so the result does not depend on the
      // machine's byte order. A pixel stored as 10, 20, 30, 255 becomes 255, 10, 20, 30.
      for (size_t i = 0; i < n; ++i) {
        argb[i * 4 + 0] = rgba[i * 4 + 3];
        argb[i * 4 + 1] = rgba[i * 4 + 0];
        argb[i * 4 + 2] = rgba[i * 4 + 1];
        argb[i * 4 + 3] = rgba[i * 4 + 2];
      }
      stbi_image_free(rgba);
      // The variant takes over the buffer without copying it and calls g_free once it is done, so
      // the buffer must come from g_malloc and must not be freed here.
      GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, n * 4, TRUE, g_free, argb);
      g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
    }
  }
  return g_variant_builder_end(&list);
}

}  // namespace

struct Tray::Impl {
  TrayOptions opts;  // entries and handlers: read-only once started

  std::mutex mu;
  TrayLook look;       // guarded by mu
  bool stopped = false;  // guarded by mu
  bool ended = false;    // guarded by mu: the thread is past its loop

  // The tray's thread only.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::string serviceName;
  // Stays at 1: the entries are fixed from the start, so a layout a tray has fetched does not go
  // stale.
  unsigned revision = 1;
  std::thread thread;

  // Runs when the last owner lets go, which may be the tray's own thread as its function ends. By
  // then the thread member has been joined or detached; destroying it while joinable would end the
  // program.
  ~Impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Runs `fn` on the tray's thread, unless that thread has ended. The check
  // and the queueing hold `mu`, and the thread marks its end under `mu`
  // before it turns its queue over a last time, so nothing queued is left
  // behind.
  void post(std::function<void(Impl&)> fn) {
    // Callers must not hold `mu` here, as it is not recursive. The job itself runs later without
    // the lock, so it may take `mu` on its own.
    std::lock_guard lock(mu);
    if (ended) return;
    // The plain pointer stays valid because the thread's function owns a share of the Impl until
    // the queue has been emptied.
    auto* job = new std::pair<std::function<void(Impl&)>, Impl*>(std::move(fn), this);
    using Job = decltype(job);
    // Always queued (an idle source), never run in the caller's thread.
    GSource* source = g_idle_source_new();
    // The job is freed by the destroy callback and not after the call, so it is released even if
    // its source is destroyed without having run.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job>(data);
          j->first(*j->second);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job>(data); });
    // The context takes a reference of its own, so the one from creation is given up right after.
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void signal(const char* iface, const char* name, GVariant* args) {
    // Reached when the bus could not be opened, or for jobs run after it was closed. Emitting
    // would have consumed a floating `args`, so it is sunk and released here instead.
    if (!bus) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return;
    }
    const char* path = std::string_view(iface) == "com.canonical.dbusmenu" ? kMenuPath : kItemPath;
    g_dbus_connection_emit_signal(bus, nullptr, path, iface, name, args, nullptr);
  }

  void registerWithWatcher() {
    // Sent without waiting and without a callback: a refusal or a timeout after 5000 ms goes
    // unnoticed, and the next appearance of the watcher brings another attempt.
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", serviceName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, nullptr, nullptr);
  }

  // Answers the property reads of both objects, and returns null for an unknown name, which onGet
  // turns into a D-Bus error.
  GVariant* itemProperty(const char* name) {
    std::string_view n(name);
    TrayLook l;
    {
      // The look is copied so that setLook on another thread cannot change the strings during use,
      // and so that it is not held up while the PNG is decoded.
      std::lock_guard lock(mu);
      l = look;
    }
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(opts.id.c_str());
    // GVariant strings must be valid UTF-8, so text from the program is repaired before it goes
    // in.
    if (n == "Title") return g_variant_new_string(core::text::repairUtf8(l.title).c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps(l.iconPng);
    if (n == "AttentionIconPixmap" || n == "OverlayIconPixmap") return pixmaps("");
    if (n == "IconName" || n == "AttentionIconName" || n == "OverlayIconName") return g_variant_new_string("");
    if (n == "ToolTip") {
      // The four fields are icon name, icon images, title and body; the tooltip text travels as
      // the title.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(""), core::text::repairUtf8(l.tooltip).c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // Menu items: 0 is the root, entries are 1…n in order.
  GVariant* entryProperties(int id) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const TrayEntry& e = opts.entries[static_cast<size_t>(id - 1)];
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(core::text::repairUtf8(e.label).c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
      if (!e.hint.empty()) {
        g_variant_builder_add(&b, "{sv}", "accessible-desc",
                              g_variant_new_string(core::text::repairUtf8(e.hint).c_str()));
      }
    }
    return g_variant_builder_end(&b);
  }

  bool validEntry(int id) const { return id >= 0 && id <= static_cast<int>(opts.entries.size()); }

  // A depth of -1 asks for the whole tree and 0 for no children. As the menu is one level deep,
  // any depth but 0 gives the full list. With two entries, layout(0, -1) is the root holding items
  // 1 and 2, while layout(1, -1) is item 1 with an empty list.
  GVariant* layout(int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (int i = 1; i <= static_cast<int>(opts.entries.size()); ++i) {
        g_variant_builder_add(&children, "v", layout(i, 0));
      }
    }
    return g_variant_new("(i@a{sv}@av)", id, entryProperties(id), g_variant_builder_end(&children));
  }

  void click(int id) {
    // Stricter than validEntry: the root is a valid item but has no handler, so a click on 0 is
    // ignored.
    if (id < 1 || id > static_cast<int>(opts.entries.size())) return;
    if (const auto& fn = opts.entries[static_cast<size_t>(id - 1)].onClick) fn();
  }

  // Every branch must answer the invocation exactly once, because answering gives up the reference
  // to it, and a caller left without an answer would wait for its timeout.
  void call(const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    std::string_view m(method);
    if (m == "Activate") {
      // Answered before the handler runs, so the desktop does not wait for the program. The
      // handler still occupies the tray's thread, and further requests wait until it returns.
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (opts.onActivate) opts.onActivate();
    } else if (m == "ContextMenu" || m == "SecondaryActivate" || m == "Scroll") {
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "GetLayout") {
      gint parent = 0, depth = -1;
      // A null pointer in g_variant_get skips that value; the list of wanted property names is
      // passed over this way.
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      if (!validEntry(parent)) {
        g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such item");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai@as)", &ids, nullptr);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gint id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Unknown ids are left out of the answer instead of failing the whole request.
        if (validEntry(id)) g_variant_builder_add(&b, "(i@a{sv})", id, entryProperties(id));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (m == "GetProperty") {
      gint id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* value = nullptr;
      if (validEntry(id)) {
        // The dictionary arrives as a floating reference; sinking it makes it owned here, so the
        // unref below really frees it.
        GVariant* props = g_variant_ref_sink(entryProperties(id));
        value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
      }
      // Covers an id out of range as well as a name the item lacks, such as "accessible-desc" on
      // an entry without a hint.
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    } else if (m == "Event") {
      gint id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&s@vu)", &id, &event, nullptr, nullptr);
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (std::string_view(event) == "clicked") click(id);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      // Clicks are gathered first and run after the reply. With three entries and clicks on 0, 2
      // and 9, the reply lists 9 as an error, 0 is dropped by click(), and the handler of entry 2
      // runs. An id clicked twice runs its handler twice.
      std::vector<int> clicked;
      gint id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_next(events, "(i&s@vu)", &id, &event, nullptr, nullptr)) {
        if (!validEntry(id)) {
          g_variant_builder_add(&errors, "i", id);
        } else if (std::string_view(event) == "clicked") {
          clicked.push_back(id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
      for (int c : clicked) click(c);
    } else if (m == "AboutToShow") {
      // The entries do not change after the start, so there is nothing to refresh before the menu
      // opens.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                               g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    static_cast<Impl*>(self)->call(method, params, inv);
  }

  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                         GError** error, gpointer self) {
    GVariant* v = static_cast<Impl*>(self)->itemProperty(property);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return v;
  }

  // The tray's thread: connect, publish, run the loop, take it all down.
  void run() {
    // GDBus delivers its callbacks to the context that is the thread's default when an object is
    // registered or a name is watched, so this has to come before any of those calls.
    g_main_context_push_thread_default(context);
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address) {
      // A connection of its own, so that its messages are handled here,
      // on the tray's thread, whatever the rest of the program does with
      // the shared one.
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      g_free(address);
    }
    // Covers a missing bus address as well as a failed connection. The tray then shows nothing,
    // but the thread goes on to its loop, so setLook and stop keep working and start() has no
    // failure to report.
    if (!bus) {
      core::logStep("", "托盘", std::string("没有会话总线：") + (err ? err->message : ""));
      if (err) g_error_free(err);
    } else {
      node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&Impl::onCall, &Impl::onGet, nullptr, {}};
      // Both objects are exported before the name is requested and before the watcher is told of
      // it, so a tray that asks at once finds them there.
      g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_connection_register_object(bus, kMenuPath, node->interfaces[1], &vtable, this, nullptr, nullptr);
      static std::atomic<int> counter{0};
      // The process id and the counter keep names apart between programs and between trays of one
      // program: process 4711 would use the endings "-4711-1" and then "-4711-2".
      serviceName = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++counter);
      g_bus_own_name_on_connection(bus, serviceName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                   nullptr, nullptr);
      // The tray of the desktop may come (or come back) at any time; each
      // time it appears, the icon registers with it.
      g_bus_watch_name_on_connection(
          bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<Impl*>(self)->registerWithWatcher();
          },
          nullptr, this, nullptr);
    }
    bool run;
    {
      std::lock_guard lock(mu);
      // A stop() that came during the connecting is seen here and the loop is skipped. One that
      // comes after this check leaves its quit job in the queue, and the loop meets it once it
      // runs.
      run = !stopped;
    }
    if (run) g_main_loop_run(loop);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      // Jobs still queued run further down, and signal() relies on this null to leave the closed
      // connection alone.
      bus = nullptr;
    }
    if (node) g_dbus_node_info_unref(node);
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    // Does not block: it handles what is ready and ends when nothing more is. `ended` has to be
    // set before, or a job could still be queued after the last pass.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

Tray::Tray(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Tray> Tray::start(TrayOptions opts) {
  auto impl = std::make_shared<Impl>();
  // Copied before `opts` is moved from on the next line; the other way round, the look would be
  // read from a moved-from object.
  impl->look = opts.look;
  impl->opts = std::move(opts);
  // Context and loop exist before the thread does, so setLook and stop can queue jobs as soon as
  // this function returns, even if the thread has not begun to run.
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  // The captured share keeps the Impl alive until run() has returned, even when the Tray is gone
  // by then.
  impl->thread = std::thread([impl] { impl->run(); });
  return std::unique_ptr<Tray>(new Tray(impl));
}

// Returns without waiting, so a handler may still be running, or even start, shortly afterwards;
// the destructor is what waits. A second call does nothing.
void Tray::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // Quitting is queued and not called directly, because g_main_loop_quit has no lasting effect on
  // a loop that has not begun to run.
  impl_->post([](Impl& t) { g_main_loop_quit(t.loop); });
}

Tray::~Tray() {
  stop();
  if (impl_->thread.joinable()) {
    // True when a click or activation handler destroys the Tray. A thread cannot join itself, so
    // it is detached and finishes by itself. From any other thread the join waits for a running
    // handler, so the caller must not hold a lock that handler needs.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

void Tray::setLook(TrayLook look) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->look = std::move(look);
  }
  // The signals carry no values, so the desktop asks for the properties afterwards and gets the
  // look of that moment; after two quick changes it may see the second one both times. All three
  // are sent because the look is replaced as a whole.
  impl_->post(
      [](Impl& t) {
        t.signal("org.kde.StatusNotifierItem", "NewIcon", nullptr);
        t.signal("org.kde.StatusNotifierItem", "NewTitle", nullptr);
        t.signal("org.kde.StatusNotifierItem", "NewToolTip", nullptr);
      });
}

}  // namespace tevako::deskshell
