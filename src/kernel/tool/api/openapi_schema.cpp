// Typing request bodies: resolving schemas, coercing values, and the table of
// every operation of the embedded documents.
#include "kernel/tool/api/openapi_schema.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include <cmath>

#include "core/embedded.h"
#include "core/regex.h"
#include "core/text.h"
#include "kernel/tool/tables.h"

namespace tevako::kernel::tool::api {

namespace {

using core::json::Value;

// Both limits bound the work one body can cause: a "$ref" chain (or cycle)
// is followed at most this far from the top of the body, and values nested
// deeper than the second limit are left as they are.
constexpr int kMaxRefDepth = 15;
constexpr int kMaxCoerceDepth = 32;

// A reference written without the prefix passes through unchanged, so "Page" and
// "#/components/schemas/Page" end up looking for the same name.
std::string_view trimPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// The C locale, so that reading "1.5" does not depend on the locale the
// desktop toolkit switched the process to.
locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

// A base-10 64-bit integer with an optional sign.
bool isInt64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // from_chars accepts a leading "-" but not "+", so the plus is cut off first. It also reports
  // overflow, so "9223372036854775808" is refused although it is all digits.
  std::string_view parsed = s[0] == '+' ? digits : s;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), v);
  return ec == std::errc() && end == parsed.data() + parsed.size();
}

// nullopt is not the same as false: it means the text is no boolean word and has to stay a string.
// " Yes " gives true, "2" gives nullopt.
std::optional<bool> boolText(std::string_view s) {
  std::string t = core::text::lower(core::text::trim(s));
  if (t == "1" || t == "yes" || t == "是" || t == "true") return true;
  if (t == "0" || t == "no" || t == "否" || t == "false") return false;
  return std::nullopt;
}

// Object members in sorted key order at every level, as typed bodies are
// written.
void sortMembers(Value& v) {
  if (v.isObject()) {
    auto& members = v.asObject();
    // Stable, so members that repeat a key keep their relative order.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& m : members) sortMembers(m.second);
  } else if (v.isArray()) {
    for (auto& e : v.asArray()) sortMembers(e);
  }
}

// False when a number of `v` has a literal that JSON cannot hold (a typed
// "+5", ".5" or "inf"): such a body cannot be written and stays untyped.
bool literalsValid(const Value& v) {
  if (v.isNumber()) return core::json::isNumberLiteral(v.asNumber().literal);
  if (v.isObject()) {
    return std::all_of(v.asObject().begin(), v.asObject().end(), [](const auto& m) { return literalsValid(m.second); });
  }
  if (v.isArray()) return std::all_of(v.asArray().begin(), v.asArray().end(), literalsValid);
  return true;
}

// The typed value written compact with sorted members, or nullopt when it
// cannot be written.
std::optional<std::string> encode(Value& v) {
  // The test covers the whole value: a single unwritable number, however deep, gives up the typing
  // of all the others too.
  if (!literalsValid(v)) return std::nullopt;
  sortMembers(v);
  return core::json::write(v);
}

// An operation without a JSON schema does have an entry, with a null schema. It is treated like an
// unknown operation here, so callers use the schema of a returned body without testing it.
const oaBody* lookup(const oaTable& table, std::string_view method, std::string_view path) {
  auto it = table.find(oaKey(method, path));
  if (it == table.end() || !it->second.schema) return nullptr;
  return &it->second;
}

}  // namespace

std::string oaSchema::typeName() const {
  if (Form == TypeForm::Text) return Type;
  if (Form == TypeForm::List) {
    for (const auto& t : TypeList) {
      // The list [null, "null", "integer"] gives "integer": the first element is stored as nullopt
      // and the second is the word itself.
      if (t && *t != "null") return *t;
    }
  }
  return "";
}

oaSchemaPtr oaDoc::requestSchema(const std::optional<oaRequestBody>& body) const {
  if (!body) return nullptr;
  const oaContent* content = &body->Content;
  if (!body->Ref.empty()) {
    // One hop only: a "$ref" held by the named request body is not followed, just its content is
    // read.
    auto it = Components.RequestBodies.find(std::string(trimPrefix(body->Ref, "#/components/requestBodies/")));
    if (it == Components.RequestBodies.end()) return nullptr;
    content = &it->second.Content;
  }
  for (const auto& [type, schema] : *content) {
    // The map is ordered by type name, so "application/json" is taken before
    // "application/merge-patch+json".
    if (type.find("json") != std::string::npos && schema) return schema;
  }
  return nullptr;
}

oaSchemaPtr oaDoc::resolve(oaSchemaPtr s, int depth) const {
  // Hops and nesting share one budget because depth starts at the caller's value: from 0 up to 16
  // hops are made, from 15 one, from 16 none. This is also what ends a cycle of references.
  while (s && !s->Ref.empty() && depth <= kMaxRefDepth) {
    auto it = Components.Schemas.find(std::string(trimPrefix(s->Ref, "#/components/schemas/")));
    s = it == Components.Schemas.end() ? nullptr : it->second;
    ++depth;
  }
  // Without an "allOf" the document's own schema is handed out, not a copy. Merging needs a new
  // object because the original is shared and must not change.
  if (!s || !s->Ref.empty() || s->AllOf.empty()) return s;
  auto merged = std::make_shared<oaSchema>();
  merged->Form = s->Form;
  merged->Type = s->Type;
  merged->TypeList = s->TypeList;
  merged->Properties = s->Properties;
  merged->Items = s->Items;
  for (const auto& member : s->AllOf) {
    // The extra level of depth ends an "allOf" that leads back to itself: past the limit the
    // reference comes back unfollowed and the recursion stops.
    oaSchemaPtr r = resolve(member, depth + 1);
    if (!r) continue;
    if (merged->Form == oaSchema::TypeForm::Unset) {
      merged->Form = r->Form;
      merged->Type = r->Type;
      merged->TypeList = r->TypeList;
    }
    // Members also overwrite the schema's own properties: if it says "qty" is a string and a
    // member says integer, the merged schema says integer.
    for (const auto& [name, p] : r->Properties) merged->Properties[name] = p;
  }
  return merged;
}

// The shape of the value picks the branch, not the type in the schema, so a mismatch changes
// nothing: an object sent where a number is expected finds no properties to type.
bool oaDoc::coerce(Value& v, const oaSchemaPtr& schema, int depth) const {
  if (!schema || depth > kMaxCoerceDepth) return false;
  oaSchemaPtr s = resolve(schema, depth);
  if (!s) return false;
  bool changed = false;
  if (v.isObject()) {
    for (auto& [name, member] : v.asObject()) {
      auto it = s->Properties.find(name);
      // The recursive call must run for every known member. Written as `changed || coerce(...)` it
      // would stop typing after the first change.
      if (it != s->Properties.end() && coerce(member, it->second, depth + 1)) changed = true;
    }
  } else if (v.isArray()) {
    if (!s->Items) return false;
    for (auto& e : v.asArray()) {
      if (coerce(e, s->Items, depth + 1)) changed = true;
    }
  } else if (v.isString()) {
    const std::string type = s->typeName();
    if (type == "number") {
      if (auto n = numberText(v.asString())) {
        // The cleaned text itself becomes the literal, with no trip through a double, so
        // "1,280.00" is written as 1280.00 with its digits intact.
        v = Value(Value::Number{*n});
        changed = true;
      }
    } else if (type == "integer") {
      // "1.5" and "1e3" read as numbers but fail isInt64, so an integer field keeps them as
      // strings.
      if (auto n = numberText(v.asString()); n && isInt64(*n)) {
        v = Value(Value::Number{*n});
        changed = true;
      }
    } else if (type == "boolean") {
      if (auto b = boolText(v.asString())) {
        v = Value(*b);
        changed = true;
      }
    }
  }
  return changed;
}

oaTable buildTable(std::span<const oaSource> docs) {
  oaTable table;
  for (const auto& src : docs) {
    auto decoded = decodeDoc(src.yaml);
    if (!decoded) continue;
    // Entries hold the document as well as the schema because references are resolved only when a
    // body is typed, against this document's components.
    auto doc = std::make_shared<const oaDoc>(std::move(*decoded));
    for (const auto& [path, ops] : doc->Paths) {
      for (const auto& [method, op] : ops) {
        if (!op) continue;
        // Stored even when the schema is null, so a later document's operation without a JSON body
        // also hides the schema of an earlier one.
        table[oaKey(method, path)] = oaBody{doc, doc->requestSchema(op->RequestBody)};
      }
    }
  }
  return table;
}

const oaTable& loadOpenAPI() {
  // A function-local static: built by the first caller, the others wait.
  static const oaTable table = [] {
    constexpr std::string_view kPrefix = "openapi/", kSuffix = ".openapi.yaml";
    std::vector<oaSource> docs;
    for (const auto& f : core::embedded::all()) {  // sorted by name
      if (!f.name.starts_with(kPrefix) || !f.name.ends_with(kSuffix)) continue;
      std::string_view stem = f.name.substr(kPrefix.size());
      // Takes only files directly under the prefix that have a name of their own:
      // "openapi/a/b.openapi.yaml" and "openapi/.openapi.yaml" are passed over.
      if (stem.find('/') != std::string_view::npos || stem.size() <= kSuffix.size()) continue;
      docs.push_back(oaSource{f.name, f.data});
    }
    return buildTable(docs);
  }();
  return table;
}

std::string oaKey(std::string_view method, std::string_view path) {
  std::string m(core::text::trim(method));
  // The unsigned char parameter matters: toupper is undefined for negative values, which bytes
  // above 127 can be in a plain char.
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return m + " " + core::replaceAll(tables().PathTemplateSlot, core::text::trim(path), "{}");
}

std::optional<std::string> numberText(std::string_view text) {
  std::string s(core::text::trim(text));
  for (std::string_view drop : {"¥", "￥", "元", ",", "，", " "}) {
    // The search resumes where the text was cut, so neighbouring matches go too. "¥1,280.00 元"
    // loses the sign, the unit, the comma and the blank in turn and ends as "1280.00".
    for (size_t at = s.find(drop); at != std::string::npos; at = s.find(drop, at)) s.erase(at, drop.size());
  }
  if (s.empty()) return std::nullopt;
  // Hexadecimal needs its binary exponent, as in the float syntax this
  // mirrors; "0x1A" is not a number there.
  if (s.find_first_of("xX") != std::string::npos && s.find_first_of("pP") == std::string::npos) return std::nullopt;
  // strtod sets errno but never clears it, so an ERANGE left by an earlier call would otherwise
  // pass for an overflow below.
  errno = 0;
  char* end = nullptr;
  double d = strtod_l(s.c_str(), &end, cLocale());
  // strtod stops at the first character it cannot use: "12abc" ends after two characters and is
  // refused.
  if (end != s.c_str() + s.size()) return std::nullopt;
  // Only overflow is refused, such as "1e999". A value too small for a double, such as "1e-999",
  // may raise ERANGE too but is accepted.
  if (errno == ERANGE && (d == HUGE_VAL || d == -HUGE_VAL)) return std::nullopt;
  return s;
}

std::string coerceRawBody(const oaTable& table, std::string_view method, std::string_view path,
                          std::string_view text) {
  const oaBody* body = lookup(table, method, path);
  if (!body) return std::string(text);
  auto value = core::json::parseValue(text);
  if (!value) return std::string(text);
  if (!body->doc->coerce(*value, body->schema, 0)) return std::string(text);
  auto out = encode(*value);
  return out ? *out : std::string(text);
}

std::string coerceRawBody(std::string_view method, std::string_view path, std::string_view text) {
  return coerceRawBody(loadOpenAPI(), method, path, text);
}

std::string coerceFormBody(const oaTable& table, std::string_view method, std::string_view path,
                           const std::map<std::string, std::string>& fields) {
  if (fields.empty()) return "";
  const oaBody* body = lookup(table, method, path);
  if (!body) return "";
  Value::Object members;
  // Every field starts as a string, so whatever the schema does not type is written as a JSON
  // string next to the typed ones.
  for (const auto& [k, v] : fields) members.emplace_back(k, Value(v));
  Value value(std::move(members));
  if (!body->doc->coerce(value, body->schema, 0)) return "";
  return encode(value).value_or("");
}

std::string coerceFormBody(std::string_view method, std::string_view path,
                           const std::map<std::string, std::string>& fields) {
  return coerceFormBody(loadOpenAPI(), method, path, fields);
}

}  // namespace tevako::kernel::tool::api
