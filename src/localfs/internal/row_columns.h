// One table of columns per row record, driving its SELECT list, its reading
// and the values bound for its INSERT or UPDATE, so that a column is named
// once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/error.h"
#include "core/sqlite.h"

namespace tevako::localfs::internal {

template <class R>
struct Column {
  using Member = std::variant<std::string R::*, bool R::*, int64_t R::*>;
  std::string_view name;
  Member member;
};

// "a, b, c", each name with `prefix` before it ("excluded." for an upsert
// reads "a = excluded.a" with `assign`).
template <class R>
std::string columnList(std::span<const Column<R>> cols, std::string_view assign = {}) {
  std::string out;
  for (const Column<R>& c : cols) {
    if (!out.empty()) out += ", ";
    out += c.name;
    if (!assign.empty()) {
      out += " = ";
      out += assign;
      out += c.name;
    }
  }
  return out;
}

// "?, ?, ?", one for each column.
template <class R>
std::string placeholders(std::span<const Column<R>> cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) out += i ? ", ?" : "?";
  return out;
}

// Reads the columns of the row `st` stands on, the first at index `first`.
template <class R>
void readColumns(const core::sqlite::Stmt& st, R& r, std::span<const Column<R>> cols, int first = 0) {
  int i = first;
  for (const Column<R>& c : cols) {
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            r.*member = st.text(i);
          } else if constexpr (std::is_same_v<T, bool>) {
            r.*member = st.int64(i) != 0;
          } else {
            r.*member = st.int64(i);
          }
        },
        c.member);
    ++i;
  }
}

// Binds the columns' values of `r` to the parameters from index `first`.
template <class R>
core::Status bindColumns(core::sqlite::Stmt& st, const R& r, std::span<const Column<R>> cols,
                         int first = 1) {
  int i = first;
  for (const Column<R>& c : cols) {
    TEVAKO_RETURN_IF_ERROR(std::visit([&](auto member) { return st.bind(i, r.*member); }, c.member));
    ++i;
  }
  return {};
}

}  // namespace tevako::localfs::internal
