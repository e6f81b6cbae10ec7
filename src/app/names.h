// The page-call contract: every method the page can call on App, the
// concern that owns it and where its body runs.
//
// A method marked Runs::Worker runs its body as one job of the background
// worker (Worker::Do) and the page call waits for it, queued behind
// whatever the worker is doing; every other method runs on the page
// call's own thread. App::bindMethods registers methods only through this
// table, so a method runs where its row says.
#pragma once

#include <span>
#include <string_view>

namespace tevako::app {

enum class Runs { Caller, Worker };

struct MethodRow {
  std::string_view name;
  std::string_view concern;
  Runs runs;
};

// All bound methods, grouped by concern.
std::span<const MethodRow> methodTable();
// The row of `name`, or null.
const MethodRow* findMethod(std::string_view name);

}  // namespace tevako::app
