/*
 * Keeps the page's callable methods by name, runs them, and converts values between JSON and C++
 * for the typed ones. call looks a method up and hands it the argument array; a typed method's
 * adapter then checks the count, fills the arguments through ArgReader and turns the result into
 * JSON text through resultText. What a method throws comes back as a core::Error. Nothing locks
 * methods_, so methods must be added before calls can run on other threads.
 */
#include "deskshell/bindings.h"

#include <exception>
#include <limits>

#include <fmt/format.h>

namespace tevako::deskshell {

using core::json::Json;

Bindings::Bindings(std::string objectName) : objectName_(std::move(objectName)) {}

void Bindings::addRaw(std::string name, Method method) { methods_[std::move(name)] = std::move(method); }

std::vector<std::string> Bindings::names() const {
  std::vector<std::string> out;
  out.reserve(methods_.size());
  for (const auto& [name, m] : methods_) out.push_back(name);
  return out;
}

core::Result<std::string> Bindings::call(std::string_view method, const Json& args) const {
  auto it = methods_.find(method);
  if (it == methods_.end()) {
    return core::Error(kErrNoMethod, fmt::format("{}：{}.{}", kErrNoMethod.text, objectName_, method));
  }
  // Typed methods use args.size() and args[I] directly, so anything but an array has to be turned
  // away before the body runs.
  if (!args.is_array()) {
    return core::Error(kErrBadCall, fmt::format("{}：{}.{} 的参数不是列表", kErrBadCall.text, objectName_, method));
  }
  // A method that throws must not take the program down with it; the page
  // gets the text instead.
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return core::Error(fmt::format("{}.{} 失败：{}", objectName_, method, e.what()));
  } catch (...) {
    return core::Error(fmt::format("{}.{} 失败", objectName_, method));
  }
}

namespace internal {

// index counts from 0 and the message from 1, so args[0] is reported as argument 1.
core::Error argumentError(std::string_view method, size_t index, std::string_view want) {
  return core::Error(kErrBadArguments,
                     fmt::format("{}：{} 的第 {} 个参数应为{}", kErrBadArguments.text, method, index + 1, want));
}

core::Error countError(std::string_view method, size_t want, size_t got) {
  return core::Error(kErrBadArguments,
                     fmt::format("{}：{} 需要 {} 个参数，收到 {} 个", kErrBadArguments.text, method, want, got));
}

bool ArgReader<std::string>::read(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

bool ArgReader<bool>::read(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

bool ArgReader<int64_t>::read(const Json& j, int64_t& out) {
  if (j.is_number_integer()) {
    // An unsigned value above the int64_t maximum, such as 9223372036854775808, would not survive
    // the conversion below, so it is refused.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return false;
    }
    out = j.get<int64_t>();
    return true;
  }
  return false;
}

// Reads at 64 bits first so that the range is checked before narrowing: 2147483648 passes the
// first read and fails the limit test.
bool ArgReader<int>::read(const Json& j, int& out) {
  int64_t v = 0;
  if (!ArgReader<int64_t>::read(j, v)) return false;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(v);
  return true;
}

bool ArgReader<double>::read(const Json& j, double& out) {
  if (!j.is_number()) return false;
  out = j.get<double>();
  return true;
}

// Null items become empty strings, so ["a", null] gives {"a", ""}. out is assigned only once every
// item has passed.
bool ArgReader<std::vector<std::string>>::read(const Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return false;
  std::vector<std::string> v;
  v.reserve(j.size());
  for (const auto& item : j) {
    if (item.is_null()) {
      v.emplace_back();
    } else if (item.is_string()) {
      v.push_back(item.get<std::string>());
    } else {
      return false;
    }
  }
  out = std::move(v);
  return true;
}

std::string resultText(const std::string& v) { return core::json::quote(v); }
// Without this overload a const char* would convert to bool in preference to std::string and
// answer true or false.
std::string resultText(const char* v) { return core::json::quote(v); }
std::string resultText(bool v) { return v ? "true" : "false"; }
std::string resultText(int64_t v) { return std::to_string(v); }
std::string resultText(int v) { return std::to_string(v); }
std::string resultText(double v) { return core::json::formatNumber(v); }
std::string resultText(const std::vector<std::string>& v) {
  core::json::Writer w;
  w.beginArray();
  for (const auto& s : v) w.string(s);
  w.endArray();
  return w.take();
}
std::string resultText(const Json& v) { return core::json::write(v); }

}  // namespace internal
}  // namespace tevako::deskshell
