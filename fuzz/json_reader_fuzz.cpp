// Any bytes must parse or fail cleanly, and whatever parses must write back
// to text that parses to the same value:
// - the order-keeping Value reader accepts exactly what nlohmann accepts;
// - its compact and indented forms read back as the same JSON value;
// - writing a parsed value is stable (parse → write → parse → write);
// - record reads of any member type never crash.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace json = tevako::core::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// `text` parses to the same value as `j`.
bool readsAs(const std::string& text, const json::Json& j) {
  auto back = json::parse(text);
  return back.ok() && *back == j;
}

void readEveryType(const json::Json& j) {
  auto in = json::ObjectReader::of(j);
  if (!in.ok()) return;
  for (std::string_view key : {"a", "A", "name", ""}) {
    std::string s;
    bool b = false;
    int64_t i64 = 0;
    int i = 0;
    double d = 0;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
    (void)in->read(key, s);
    (void)in->read(key, b);
    (void)in->read(key, i64);
    (void)in->read(key, i);
    (void)in->read(key, d);
    (void)in->read(key, list);
    (void)in->read(key, map);
    if (const json::Json* m = in->find(key)) readEveryType(*m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parseValue(text);
  auto j = json::parse(text);
  check(v.ok() == j.ok());
  if (!j.ok()) return 0;

  std::string once = json::write(*j);
  auto again = json::parse(once);
  check(again.ok() && *again == *j && json::write(*again) == once);

  auto ordered = json::parseOrdered(text);
  check(ordered.ok() && readsAs(json::write(*ordered), *j));

  std::string vOnce = json::write(*v);
  auto vAgain = json::parseValue(vOnce);
  check(vAgain.ok() && json::write(*vAgain) == vOnce);
  check(readsAs(vOnce, *j));
  check(readsAs(json::writeIndented(*v), *j));
  check(readsAs(json::writeIndented(*j), *j));

  readEveryType(*j);
  return 0;
}
