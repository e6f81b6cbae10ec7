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
#include "localfs/internal/row_db.h"

namespace tevako::localfs::internal {

// How a column's value is stored.
enum class Stored {
  AsIs,        // text, integer (a flag as 0 or 1) or real
  BlobOrNull,  // the text's bytes as a blob, an empty text as NULL; NULL reads as empty
};

template <class R>
struct Column {
  using Member = std::variant<std::string R::*, bool R::*, int64_t R::*, double R::*>;
  std::string_view name;
  Member member;
  Stored stored = Stored::AsIs;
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

// "a = ?, b = ?, c = ?", for an UPDATE of every column.
template <class R>
std::string assignments(std::span<const Column<R>> cols) {
  std::string out;
  for (const Column<R>& c : cols) {
    if (!out.empty()) out += ", ";
    out += c.name;
    out += " = ?";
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
          using T = std::remove_cvref_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            r.*member = c.stored == Stored::BlobOrNull ? st.blob(i) : st.text(i);
          } else if constexpr (std::is_same_v<T, bool>) {
            r.*member = st.int64(i) != 0;
          } else if constexpr (std::is_same_v<T, double>) {
            r.*member = st.real(i);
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
    TEVAKO_RETURN_IF_ERROR(std::visit(
        [&](auto member) -> core::Status {
          using T = std::remove_cvref_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if (c.stored == Stored::BlobOrNull) {
              if ((r.*member).empty()) return st.bind(i, core::sqlite::Null{});
              return st.bind(i, core::sqlite::Blob{r.*member});
            }
          }
          return st.bind(i, r.*member);
        },
        c.member));
    ++i;
  }
  return {};
}

// A row read from a statement selecting "id" and then `cols`.
template <class R>
R readWithID(const core::sqlite::Stmt& st, std::span<const Column<R>> cols) {
  R r;
  r.ID = st.int64(0);
  readColumns<R>(st, r, cols, 1);
  return r;
}

// Inserts `r` (every column of `cols`) into `table` and returns the new
// row's id.
template <class R>
core::Result<int64_t> insertRow(core::sqlite::Db& db, std::string_view table, const R& r,
                                std::span<const Column<R>> cols) {
  TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare("INSERT INTO " + std::string(table) + "(" +
                                              columnList<R>(cols) + ") VALUES(" + placeholders<R>(cols) +
                                              ") RETURNING id"));
  TEVAKO_RETURN_IF_ERROR(bindColumns<R>(st, r, cols));
  return stepReturningID(st);
}

}  // namespace tevako::localfs::internal
