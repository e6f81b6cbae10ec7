// One table of fields per stored record, driving both its JSON writer and
// its reader, so that a field is named once: adding a field to the table
// adds it to the text written and to the text read, in the same place.
//
//   constexpr json::Field<Account> kAccountFields[] = {
//       {"origin", &Account::Origin},
//       {"perms", &Account::Perms, json::Emit::NullWhenEmpty},
//   };
//   json::writeFields(w, account, kAccountFields);   // members, in table order
//   json::readFields(reader, account, kAccountFields);
//
// A field the table cannot hold by member (a list of nested records) gives
// its own write and read functions; either may be null, for a field only
// written or only read. A time member is read from RFC 3339 text and written
// as RFC 3339 in UTC with its fraction.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace tevako::core::json {

// When a field is written.
enum class Emit {
  Always,         // every time, empty or not
  OmitEmpty,      // left out when empty, false or zero (a bool is then written only as true)
  NullWhenEmpty,  // written as null when empty
};

template <class R>
struct Field {
  using Member = std::variant<std::string R::*, bool R::*, int64_t R::*, int R::*, double R::*,
                              std::vector<std::string> R::*,
                              std::map<std::string, std::string> R::*, SysTime R::*>;
  using WriteFn = void (*)(Writer&, const R&);
  using ReadFn = Status (*)(const ObjectReader&, R&);

  constexpr Field(std::string_view k, Member m, Emit e = Emit::Always) : key(k), member(m), emit(e) {}
  // `alsoRead`: a second key the reader accepts for the field (another
  // party's or an older spelling); `key` wins when both are present.
  constexpr Field(std::string_view k, Member m, Emit e, std::string_view alsoRead)
      : key(k), member(m), emit(e), alsoRead(alsoRead) {}
  // A field written and read by hand: `write` writes the key and its value
  // (or nothing); `read` reads it from the record's reader. A null function
  // skips the field on that side.
  constexpr Field(std::string_view k, WriteFn w, ReadFn r) : key(k), write(w), read(r) {}

  bool byHand() const { return write != nullptr || read != nullptr; }

  std::string_view key;
  Member member{};
  Emit emit = Emit::Always;
  std::string_view alsoRead;
  WriteFn write = nullptr;
  ReadFn read = nullptr;
};

namespace fields_detail {

inline bool empty(const std::string& v) { return v.empty(); }
inline bool empty(bool v) { return !v; }
inline bool empty(int64_t v) { return v == 0; }
inline bool empty(int v) { return v == 0; }
inline bool empty(double v) { return v == 0; }
inline bool empty(const std::vector<std::string>& v) { return v.empty(); }
inline bool empty(const std::map<std::string, std::string>& v) { return v.empty(); }
inline bool empty(SysTime v) { return v == SysTime{}; }

inline void value(Writer& w, const std::string& v) { w.string(v); }
inline void value(Writer& w, bool v) { w.boolean(v); }
inline void value(Writer& w, int64_t v) { w.number(v); }
inline void value(Writer& w, int v) { w.number(v); }
inline void value(Writer& w, double v) { w.number(v); }
inline void value(Writer& w, const std::vector<std::string>& v) {
  w.beginArray();
  for (const std::string& s : v) w.string(s);
  w.endArray();
}
inline void value(Writer& w, const std::map<std::string, std::string>& v) {
  w.beginObject();
  for (const auto& [k, s] : v) w.key(k).string(s);
  w.endObject();
}
inline void value(Writer& w, SysTime v) { w.string(formatRFC3339UTC(v, true)); }

template <class T>
Status read(const ObjectReader& r, std::string_view key, T& out) {
  return r.read(key, out);
}

// A time is RFC 3339 text; any other text fails naming the key.
inline Status read(const ObjectReader& r, std::string_view key, SysTime& out) {
  const Json* m = r.find(key);
  if (!m || m->is_null()) return {};
  std::string text;
  TEVAKO_RETURN_IF_ERROR(r.read(key, text));
  auto t = parseRFC3339(text);
  if (!t.ok()) return t.error().wrap("字段 \"" + std::string(key) + "\": ");
  out = *t;
  return {};
}

}  // namespace fields_detail

// Writes the members of `r` named in `fields`, in table order, into the
// object `w` has open.
template <class R>
void writeFields(Writer& w, const R& r, std::span<const Field<R>> fields) {
  for (const Field<R>& f : fields) {
    if (f.byHand()) {
      if (f.write) f.write(w, r);
      continue;
    }
    std::visit(
        [&](auto member) {
          const auto& v = r.*member;
          const bool empty = fields_detail::empty(v);
          if (empty && f.emit == Emit::OmitEmpty) return;
          w.key(f.key);
          if (empty && f.emit == Emit::NullWhenEmpty) {
            w.null();
          } else {
            fields_detail::value(w, v);
          }
        },
        f.member);
  }
}

// The whole record as one JSON object.
template <class R>
void writeRecord(Writer& w, const R& r, std::span<const Field<R>> fields) {
  w.beginObject();
  writeFields(w, r, fields);
  w.endObject();
}

// Reads every field of `fields` from `reader` into `r` with ObjectReader's
// rules (an absent or null member leaves the field as it was); the first
// error is returned.
template <class R>
Status readFields(const ObjectReader& reader, R& r, std::span<const Field<R>> fields) {
  for (const Field<R>& f : fields) {
    if (f.byHand()) {
      if (f.read) TEVAKO_RETURN_IF_ERROR(f.read(reader, r));
      continue;
    }
    TEVAKO_RETURN_IF_ERROR(std::visit(
        [&](auto member) -> Status {
          if (!f.alsoRead.empty()) TEVAKO_RETURN_IF_ERROR(fields_detail::read(reader, f.alsoRead, r.*member));
          return fields_detail::read(reader, f.key, r.*member);
        },
        f.member));
  }
  return {};
}

// A record read from the JSON object (or null) `j`, starting from `R{}`.
template <class R>
Result<R> readRecord(const Json& j, std::span<const Field<R>> fields) {
  TEVAKO_ASSIGN_OR_RETURN(auto reader, ObjectReader::of(j));
  R r;
  TEVAKO_RETURN_IF_ERROR(readFields(reader, r, fields));
  return r;
}

// Writes `list` as an array of records.
template <class R>
void writeRecords(Writer& w, const std::vector<R>& list, std::span<const Field<R>> fields) {
  w.beginArray();
  for (const R& r : list) writeRecord(w, r, fields);
  w.endArray();
}

// Reads the array member `key` of `reader` as records into `out`; absent or
// null leaves `out` as it was, anything but an array is kErrWrongType.
template <class R>
Status readRecords(const ObjectReader& reader, std::string_view key, std::vector<R>& out,
                   std::span<const Field<R>> fields) {
  const Json* list = reader.find(key);
  if (!list || list->is_null()) return {};
  if (!list->is_array()) {
    return Error(kErrWrongType, "JSON 值的类型不符：字段 \"" + std::string(key) + "\" 应为数组");
  }
  std::vector<R> items;
  for (const Json& e : *list) {
    TEVAKO_ASSIGN_OR_RETURN(R item, readRecord(e, fields));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

}  // namespace tevako::core::json
