/*
 * Queues functions on GLib's default main context and tells whether the calling thread currently
 * owns it.
 */
#include "deskshell/internal/main_thread.h"

#include <glib.h>

namespace tevako::deskshell::internal {

void postToMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes it run once; removing the source also deletes the heap copy.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool onMainThread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace tevako::deskshell::internal
