/*
 * Turns the text of a CMS reply into JSON and searches that tree for the objects, lists and uuids
 * that archiving and undo work with. Reply text enters through parseReply, and text that is not
 * JSON comes out as an empty result, not as an error. Two kinds of search build on it: asObject
 * only follows "data" members that are objects, while walkItems, findList and collectUUIDs recurse
 * and so cope with deeper wrapping. The functions share no state.
 */
#include "kernel/tool/api/archive_json.h"

#include <cmath>
#include <cstdlib>

#include "core/text.h"
#include "kernel/catalog/catalog.h"

namespace tevako::kernel::tool::api {

namespace {

// The pointer leads into `obj`, so it is valid only while that tree lives and stays unchanged. A
// key holding JSON null still gives a non-null pointer, which is why callers test the type as
// well.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// Only null and "" count as missing: 0, false, [] and {} are present and get picked.
bool present(const Json* v) { return v != nullptr && !v->is_null() && !(v->is_string() && v->get_ref<const std::string&>().empty()); }

std::string stringMember(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// Object members are visited in sorted key order, not in the order of the reply text:
// {"z":{"uuid":"1"},"a":{"uuid":"2"}} gives 2, then 1. Duplicates are kept.
void collectUUIDs(const Json& v, std::vector<std::string>& out) {
  if (v.is_object()) {
    std::string own = stringMember(v, "uuid");
    if (!own.empty()) out.push_back(std::move(own));
    for (const auto& [k, inner] : v.items()) collectUUIDs(inner, out);
  } else if (v.is_array()) {
    for (const auto& e : v) collectUUIDs(e, out);
  }
}

// The array under `key` of the reply object, else of its "data".
std::optional<Json> arrayField(std::string_view reply, std::string_view key) {
  auto obj = unwrapObject(reply);
  if (!obj) return std::nullopt;
  if (const Json* a = member(*obj, key); a && a->is_array()) return *a;
  if (const Json* d = member(*obj, "data")) {
    if (auto inner = asObject(*d)) {
      if (const Json* a = member(*inner, key); a && a->is_array()) return *a;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> parseReply(std::string_view text) {
  auto v = core::json::parse(core::text::trim(text));
  if (!v.ok()) return std::nullopt;
  core::json::numbersAsDouble(*v);
  return std::move(*v);
}

std::string writeJSON(const Json& v) { return core::json::write(v); }

std::optional<Json> asObject(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const Json* cur = &v;
  // {"data":{"data":{"uuid":"a"}}} ends at {"uuid":"a"}. A "data" that is an array or null stops
  // the descent, and the object holding it is the result.
  while (const Json* d = member(*cur, "data")) {
    if (!d->is_object()) break;
    cur = d;
  }
  return *cur;
}

std::optional<Json> unwrapObject(std::string_view text) {
  auto v = parseReply(text);
  if (!v) return std::nullopt;
  return asObject(*v);
}

std::optional<Json> walkItems(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  if (const Json* items = member(v, "items")) return *items;
  const Json* data = member(v, "data");
  if (data && data->is_array()) return *data;
  if (data) {
    if (auto found = walkItems(*data)) return found;
  }
  // Reached only when "data" is absent or the search inside it found nothing.
  if (const Json* nav = member(v, "nav")) return walkItems(*nav);
  return std::nullopt;
}

std::optional<Json> findItems(std::string_view text) {
  auto v = parseReply(text);
  if (!v) return std::nullopt;
  return walkItems(*v);
}

std::vector<Json> findList(const Json& v) {
  if (v.is_array()) return v.get<std::vector<Json>>();
  if (!v.is_object()) return {};
  for (std::string_view key : {"list", "items", "pages", "data"}) {
    if (const Json* m = member(v, key)) {
      // An empty list does not end the search: {"list":[],"data":{"items":[1]}} passes over "list"
      // and returns the one element found through "data".
      auto found = findList(*m);
      if (!found.empty()) return found;
    }
  }
  return {};
}

std::vector<std::string> unwrapList(std::string_view text) {
  auto v = parseReply(text);
  if (!v) return {};
  std::vector<std::string> out;
  for (const Json& e : findList(*v)) out.push_back(writeJSON(e));
  return out;
}

std::string pickJSON(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    const Json* v = member(object, k);
    if (!present(v)) continue;
    Json out = Json::object();
    out[std::string(k)] = *v;
    return writeJSON(out);
  }
  return "";
}

std::string pickKeys(const Json& object, std::initializer_list<std::string_view> keys) {
  Json out = Json::object();
  for (std::string_view k : keys) {
    const Json* v = member(object, k);
    if (present(v)) out[std::string(k)] = *v;
  }
  return writeJSON(out);
}

std::string pageHTML(std::string_view body) {
  auto v = parseReply(body);
  if (!v || !v->is_object()) return "";
  for (const auto& [k, inner] : v->items()) {
    // One member of another type rejects the whole body: {"content":"x","id":5} gives "".
    if (!inner.is_string()) return "";
  }
  return stringMember(*v, "content");
}

std::optional<double> jsonFloat(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  // strtod needs a terminated string, which a trimmed view does not guarantee, hence the copy.
  const std::string s(core::text::trim(v.get_ref<const std::string&>()));
  // Only a plain decimal start: strtod would also take "inf", "nan" and
  // hexadecimal forms.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // `i` skips one sign. An empty string or a lone "-" leaves nothing to read at `i` and is refused
  // here.
  if (i >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) return std::nullopt;
  // A leading point needs a digit after it: ".5" passes, "." and "-.x" do not.
  if (s[i] == '.' && (i + 1 >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i + 1])))) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // A number too large for a double, such as "1e999", comes back from strtod as infinity and is
  // refused.
  if (end == s.c_str() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::vector<std::string> uuidsIn(std::string_view text) {
  auto v = parseReply(text);
  std::vector<std::string> out;
  if (v) collectUUIDs(*v, out);
  return out;
}

std::vector<docRef> listDocs(std::string_view reply) {
  std::vector<docRef> out;
  // unwrapList hands out each element as text, so it is parsed a second time here. Elements that
  // are not objects or lack a uuid are dropped, and File is left empty.
  for (const std::string& text : unwrapList(reply)) {
    auto v = parseReply(text);
    if (!v || !v->is_object()) continue;
    docRef d;
    d.UUID = stringMember(*v, "uuid");
    if (d.UUID.empty()) continue;
    for (std::string_view k : {"name", "filename", "file_name", "original_name", "title"}) {
      const std::string raw = stringMember(*v, k);
      std::string_view n = core::text::trim(raw);
      if (!n.empty()) {
        d.Name = std::string(n);
        break;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<docRef> sameNameDocs(const std::vector<docRef>& docs, std::string_view name) {
  std::vector<docRef> out;
  for (const docRef& d : docs) {
    if (core::text::equalFold(d.Name, name)) out.push_back(d);
  }
  return out;
}

std::vector<std::string> uuidListField(std::string_view reply, std::string_view key) {
  std::vector<std::string> out;
  auto list = arrayField(reply, key);
  if (!list) return out;
  for (const Json& e : *list) {
    std::string u = e.is_object() ? stringMember(e, "uuid") : "";
    if (!u.empty()) out.push_back(std::move(u));
  }
  return out;
}

std::vector<std::string> newBatchQuoteItemUUIDs(std::string_view reply) {
  std::vector<std::string> out;
  auto results = arrayField(reply, "results");
  if (!results) return out;
  for (const Json& r : *results) {
    if (!r.is_object()) continue;
    const Json* existed = member(r, "existed");
    // Only a boolean true marks a result as old. A missing "existed", or one of another type,
    // leaves the result counted as new.
    if (existed && existed->is_boolean() && existed->get<bool>()) continue;
    std::string u = stringMember(r, "uuid");
    if (u.empty()) {
      if (const Json* item = member(r, "item"); item && item->is_object()) u = stringMember(*item, "uuid");
    }
    if (!u.empty()) out.push_back(std::move(u));
  }
  return out;
}

std::vector<std::string> createdUUIDs(std::string_view name, std::string_view reply) {
  if (name == catalog::kBatchQuotations) return uuidListField(reply, "list");
  if (name == catalog::kBatchQuoteItems) return newBatchQuoteItemUUIDs(reply);
  if (name.starts_with("create")) {
    auto all = uuidsIn(reply);
    // Only the first uuid counts, as later ones may belong to objects nested inside the created
    // one. Which is first follows the order of collectUUIDs.
    if (!all.empty()) return {all.front()};
  }
  return {};
}

std::string requestText(const APIRequest& request) {
  // Blankness is judged on the trimmed text, but the JSON is returned untrimmed.
  if (!core::text::trim(request.JSON).empty()) return request.JSON;
  if (!request.Body || request.Body->empty()) return request.Path;
  Json out = Json::object();
  for (const auto& [k, v] : *request.Body) out[k] = v;
  return writeJSON(out);
}

std::string stepResource(const std::vector<std::string>& args, const apiFn& row) {
  if (row.Slot == 0 || args.empty()) return "";
  return std::string(core::text::trim(args.front()));
}

}  // namespace tevako::kernel::tool::api
