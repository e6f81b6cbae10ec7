// The page monitor of a browser session: failed responses, console errors
// and uncaught script exceptions of one tab, collected as they happen.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tevako::browser {

struct NetworkError {
  std::string Method;  // "method"
  std::string URL;     // "url"
  int64_t Status = 0;  // "status"
  bool operator==(const NetworkError&) const = default;
};

// The record's JSON object, keys in declared order.
std::string toJson(const NetworkError& e);

class Monitor {
 public:
  // Takes one protocol event of the tab. Called on the connection's reading
  // thread; each effect is atomic with respect to Results.
  void handle(const std::string& method, const nlohmann::json& params);

  // Copies of the network errors and console errors so far, in arrival order.
  std::pair<std::vector<NetworkError>, std::vector<std::string>> Results() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> requestMethods_;  // guarded by mu_
  std::vector<NetworkError> networkErrors_;             // guarded by mu_
  std::vector<std::string> consoleErrors_;              // guarded by mu_
};

// The console text of a console error call's arguments ("console.error"
// when none gives a text).
std::string formatConsoleArgs(const nlohmann::json& args);
// "Line <n>: <text>" of exception details (line numbers from 1); "" for
// absent details.
std::string formatException(const nlohmann::json& details);

}  // namespace tevako::browser
