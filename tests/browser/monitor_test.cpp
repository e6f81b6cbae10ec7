/*
 * Feeds hand-written DevTools events to a Monitor and checks the two lists it gathers, failed
 * network responses and console errors, both in order of arrival. A request's method and its
 * status arrive in separate events joined by requestId, so the order of the handle() calls is part
 * of what is tested.
 */
#include "browser/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::browser {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

TEST(MonitorEvents, CollectsFailedResponsesAndScriptErrors) {
  Monitor m;
  m.handle("Network.requestWillBeSent", {{"requestId", "1"}, {"request", {{"method", "POST"}}}});
  m.handle("Network.responseReceived", {{"requestId", "1"}, {"response", {{"url", "http://x/api"}, {"status", 500}}}});
  // No request event was seen for id 2, so the method is reported as GET.
  m.handle("Network.responseReceived", {{"requestId", "2"}, {"response", {{"url", "http://x/img.png"}, {"status", 404}}}});
  m.handle("Network.responseReceived", {{"requestId", "3"}, {"response", {{"url", "http://x/ok"}, {"status", 200}}}});
  m.handle("Network.loadingFinished", {{"requestId", "1"}});
  // Forgotten once finished: a later answer on the id is a plain GET.
  m.handle("Network.responseReceived", {{"requestId", "1"}, {"response", {{"url", "http://x/again"}, {"status", 403}}}});
  m.handle("Network.requestWillBeSent", {{"requestId", "4"}, {"request", {{"method", "PUT"}}}});
  // A request that fails without a response has no status and adds nothing to the network list.
  m.handle("Network.loadingFailed", {{"requestId", "4"}, {"errorText", "net::ERR_NAME_NOT_RESOLVED"}});
  // Arguments are joined by spaces. One with a value prints as JSON, hence the quotes around boom;
  // one without falls back to its description.
  m.handle("Runtime.consoleAPICalled",
           {{"type", "error"}, {"args", json::array({{{"type", "string"}, {"value", "boom"}},
                                                     {{"type", "object"}, {"description", "Object"}}})}});
  m.handle("Runtime.consoleAPICalled", {{"type", "log"}, {"args", json::array({{{"value", "fine"}}})}});
  m.handle("Runtime.consoleAPICalled", {{"type", "error"}, {"args", json::array()}});
  m.handle("Runtime.exceptionThrown",
           {{"exceptionDetails", {{"text", "Uncaught"}, {"lineNumber", 0},
                                  {"exception", {{"description", "Error: bad\n    at x"}}}}}});
  m.handle("Runtime.exceptionThrown", {{"exceptionDetails", {{"text", "Uncaught SyntaxError"}, {"lineNumber", 41}}}});
  m.handle("Page.loadEventFired", json::object());

  auto [net, console] = m.Results();
  EXPECT_THAT(net, ElementsAre(NetworkError{"POST", "http://x/api", 500}, NetworkError{"GET", "http://x/img.png", 404},
                               NetworkError{"GET", "http://x/again", 403}));
  EXPECT_THAT(console, ElementsAre("\"boom\" Object", "console.error", "Line 1: Error: bad\n    at x",
                                   "Line 42: Uncaught SyntaxError"));
  EXPECT_EQ(toJson(net[0]), R"({"method":"POST","url":"http://x/api","status":500})");
}

TEST(MonitorEvents, AbsentDetailsAndArgumentsWithoutText) {
  EXPECT_EQ(formatException(json()), "");
  // An argument with neither value nor description adds no text, and an empty result becomes
  // "console.error", as with no arguments.
  EXPECT_EQ(formatConsoleArgs(json::array({{{"type", "undefined"}}})), "console.error");
  EXPECT_EQ(formatConsoleArgs(json::array({{{"value", 3}}, {{"description", "d"}}})), "3 d");
}

}  // namespace
}  // namespace tevako::browser
