/*
 * Sorts a tab's protocol events into two lists, failed responses and console texts, which Results
 * copies out under the same mutex that guards their growth. The request method and the status
 * arrive in separate events, so the method waits in a map under the request id until loading ends.
 * Events with missing or mistyped parts are dropped or filled with defaults.
 */
#include "browser/monitor.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace tevako::browser {

using Json = nlohmann::json;

namespace {

std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string toJson(const NetworkError& e) {
  core::json::Writer w;
  w.beginObject().key("method").string(e.Method).key("url").string(e.URL).key("status").number(e.Status).endObject();
  return w.take();
}

std::string formatConsoleArgs(const Json& args) {
  std::string out;
  bool any = false;
  if (args.is_array()) {
    for (const Json& a : args) {
      if (!a.is_object()) continue;
      std::string text = str(a, "description");
      // Strings come without a description, so they fall through to their value: the arguments "a"
      // and 5 give `"a" 5`.
      if (text.empty()) {
        // The value in JSON form: a string keeps its double quotes.
        if (auto v = a.find("value"); v != a.end() && !v->is_null()) text = core::json::write(*v);
      }
      if (text.empty()) continue;
      if (any) out += ' ';
      out += text;
      any = true;
    }
  }
  return any ? out : "console.error";
}

std::string formatException(const Json& details) {
  if (!details.is_object()) return "";
  std::string text = str(details, "text");
  if (auto ex = details.find("exception"); ex != details.end() && ex->is_object()) {
    std::string desc = str(*ex, "description");
    // The description carries the message and usually the stack, while `text` is often just
    // "Uncaught".
    if (!desc.empty()) text = desc;
  }
  int64_t line = 0;
  if (auto l = details.find("lineNumber"); l != details.end() && l->is_number()) line = l->get<int64_t>();
  return std::string(core::text::trim(fmt::format("Line {}: {}", line + 1, text)));
}

void Monitor::handle(const std::string& method, const Json& params) {
  if (method == "Network.requestWillBeSent") {
    auto req = params.find("request");
    if (req == params.end() || !req->is_object()) return;
    std::lock_guard lock(mu_);
    // A redirect reuses the request id, so a later event overwrites the method.
    requestMethods_[str(params, "requestId")] = str(*req, "method");
  } else if (method == "Network.responseReceived") {
    auto resp = params.find("response");
    if (resp == params.end() || !resp->is_object()) return;
    auto st = resp->find("status");
    if (st == resp->end() || !st->is_number()) return;
    int64_t status = static_cast<int64_t>(st->get<double>());
    // 399 is dropped, 400 is recorded.
    if (status < 400) return;
    std::lock_guard lock(mu_);
    std::string m;
    // The entry stays in the map here; the loading events below remove it.
    if (auto it = requestMethods_.find(str(params, "requestId")); it != requestMethods_.end()) m = it->second;
    networkErrors_.push_back({m.empty() ? "GET" : m, str(*resp, "url"), status});
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    std::lock_guard lock(mu_);
    requestMethods_.erase(str(params, "requestId"));
  } else if (method == "Runtime.consoleAPICalled") {
    if (str(params, "type") != "error") return;
    // Formatting happens before locking, so Results waits only for the append.
    std::string text = formatConsoleArgs(params.contains("args") ? params["args"] : Json());
    std::lock_guard lock(mu_);
    consoleErrors_.push_back(std::move(text));
  } else if (method == "Runtime.exceptionThrown") {
    auto d = params.find("exceptionDetails");
    if (d == params.end() || !d->is_object()) return;
    std::string text = formatException(*d);
    std::lock_guard lock(mu_);
    consoleErrors_.push_back(std::move(text));
  }
}

std::pair<std::vector<NetworkError>, std::vector<std::string>> Monitor::Results() const {
  std::lock_guard lock(mu_);
  return {networkErrors_, consoleErrors_};
}

}  // namespace tevako::browser
