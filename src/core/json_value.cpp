// Value: a JSON value that keeps key order and number literals.
#include <cmath>

#include "core/json.h"

namespace tevako::core::json {

Value Value::number(double d) {
  // formatNumber gives the text "null" for NaN and the infinities, which is no number literal, so
  // they are turned away before a Number is built.
  if (!std::isfinite(d)) return Value();
  return Value(Number{formatNumber(d)});
}

Value Value::number(int64_t i) { return Value(Number{std::to_string(i)}); }

const Value* Value::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const auto& [k, v] : asObject())
    if (k == key) return &v;
  return nullptr;
}

void Value::set(std::string key, Value v) {
  if (!isObject()) v_ = Object{};
  for (auto& [k, old] : asObject()) {
    if (k == key) {
      // Replaced in place, so an existing key keeps its position in the order.
      old = std::move(v);
      return;
    }
  }
  asObject().emplace_back(std::move(key), std::move(v));
}

}  // namespace tevako::core::json
