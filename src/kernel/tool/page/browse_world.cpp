/*
 * Holds one process-wide pair of overrides, both empty at the start. The getters consult it on
 * each call, so a change takes effect from the next call, and an unset half falls back by itself.
 */
#include "kernel/tool/page/browse_world.h"

namespace tevako::kernel::tool::page {

namespace {

struct World {
  browser::Engine* engine = nullptr;
  std::optional<httpx::Settings> client;
};

World& world() {
  // Built on the first call and shared by every later one, so setter and getters see the same
  // object.
  static World w;
  return w;
}

}  // namespace

browser::Engine& browseEngine() {
  if (browser::Engine* e = world().engine) return *e;
  return browser::DefaultEngine();
}

httpx::Client fetchClient(std::chrono::milliseconds timeout) {
  // The stored settings are copied into a new client each time, so this timeout does not carry
  // over to later fetches.
  if (world().client) return httpx::Client(*world().client).withTimeout(timeout);
  return httpx::NewHTTPClient(timeout);
}

void setBrowseWorldForTesting(browser::Engine* engine, std::optional<httpx::Settings> client) {
  world().engine = engine;
  world().client = std::move(client);
}

}  // namespace tevako::kernel::tool::page
