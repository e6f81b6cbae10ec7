/*
 * Turns the settings data into the JSON text the page reads and handles the masks that stand in
 * for secrets. Lists are built from finished rows, each row's text placed raw into an outer array.
 * Masking and unmasking depend on each other: keepMasked recognises an unchanged secret by
 * computing its mask again, so both directions must go through maskSecret.
 */
#include "app/settings.h"

#include "core/json.h"
#include "core/text.h"

namespace tevako::app {

namespace {

constexpr std::string_view kMask = "******";
// A secret this long shows its last four characters, enough to tell two
// keys apart and too few to matter.
constexpr size_t kShowTailFrom = 16;

}  // namespace

std::string toJson(const ManagedModel& m) {
  core::json::Writer w;
  w.beginObject();
  w.key("id").string(m.id).key("name").string(m.name).key("baseURL").string(m.baseURL);
  w.key("model").string(m.model).key("token").string(m.token);
  w.key("text").boolean(m.text).key("image").boolean(m.image).key("paint").boolean(m.paint);
  w.key("video").boolean(m.video).key("vector").boolean(m.vector).key("on").boolean(m.on);
  w.endObject();
  return w.take();
}

std::string toJson(const std::vector<ManagedModel>& list) {
  core::json::Writer w;
  w.beginArray();
  for (const ManagedModel& m : list) w.raw(toJson(m));
  w.endArray();
  return w.take();
}

std::string toJson(const AgentModelRow& r) {
  core::json::Writer w;
  w.beginObject();
  w.key("agent").string(r.agent).key("desc").string(r.desc);
  w.key("image").boolean(r.image).key("vector").boolean(r.vector).key("modelID").string(r.modelID);
  w.key("options").beginArray();
  for (const AgentModelOption& o : r.options) {
    w.beginObject().key("id").string(o.id).key("name").string(o.name).endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

std::string toJson(const std::vector<AgentModelRow>& list) {
  core::json::Writer w;
  w.beginArray();
  for (const AgentModelRow& r : list) w.raw(toJson(r));
  w.endArray();
  return w.take();
}

std::string toJson(const std::vector<session::MCPServer>& list) {
  core::json::Writer w;
  if (list.empty()) {
    w.null();
    return w.take();
  }
  w.beginArray();
  for (const auto& m : list) {
    w.beginObject().key("name").string(m.Name).key("url").string(m.URL);
    if (!m.Headers.empty()) {
      w.key("headers").beginObject();
      for (const auto& [k, v] : m.Headers) w.key(k).string(v);
      w.endObject();
    }
    w.endObject();
  }
  w.endArray();
  return w.take();
}

std::string maskSecret(std::string_view secret) {
  if (secret.empty()) return "";
  // Counted in code points, not bytes, so the cut below cannot fall inside a multi-byte character.
  const size_t n = core::text::count(secret);
  std::string out(kMask);
  if (n >= kShowTailFrom) {
    // The last four code points: skip the first n-4.
    size_t pos = 0;
    // decode moves pos past one code point and its result is not needed. With n = 20 the loop runs
    // 16 times and pos ends at the byte where the last four begin.
    for (size_t i = 0; i + 4 < n; ++i) (void)core::text::decode(secret, pos);
    out.append(secret.substr(pos));
  }
  return out;
}

// "Bearer abc" has its space at 6, so "Bearer " is kept and the result is "Bearer ******". A first
// word with a digit or hyphen, or a leading space, gets the whole value masked.
std::string maskHeaderValue(std::string_view value) {
  const size_t space = value.find(' ');
  if (space != std::string_view::npos && space > 0) {
    bool word = true;
    for (char c : value.substr(0, space)) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) word = false;
    }
    if (word) return std::string(value.substr(0, space + 1)) + maskSecret(value.substr(space + 1));
  }
  return maskSecret(value);
}

// Works on its own copy of the list, so the caller's servers keep their real values.
std::vector<session::MCPServer> maskedServers(std::vector<session::MCPServer> list) {
  for (auto& s : list) {
    for (auto& [k, v] : s.Headers) v = maskHeaderValue(v);
  }
  return list;
}

std::string keepMasked(std::string_view given, std::string_view stored) {
  // For a stored 20-character secret ending in "wxyz", a given "******wxyz" returns the stored
  // one; any other text replaces it.
  if (!stored.empty() && given == maskSecret(stored)) return std::string(stored);
  return std::string(given);
}

}  // namespace tevako::app
