// A thin RAII layer over the SQLite C API.
//
// Db owns one connection (opened in serialized mode, so one Db may be used by
// several threads); Stmt owns one prepared statement and must not outlive its
// Db. Errors carry SQLite's message; the result code is the payload SqlCode.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tevako::core::sqlite {

// Payload of every SQLite error: the extended result code.
struct SqlCode {
  int code;
};

// A NULL for bind().
struct Null {};
// Bytes bound as a BLOB rather than TEXT.
struct Blob {
  std::string_view bytes;
};

struct OpenOptions {
  bool create = true;
  bool readOnly = false;
  int busyTimeoutMs = 8000;
  bool wal = true;
};

class Stmt;

class Db {
 public:
  Db() = default;
  Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Db& operator=(Db&& o) noexcept;
  ~Db();

  // Opens the file at `path` by its plain name (no URI parsing, so "?", "#"
  // and "%" in a path are ordinary characters), then sets the busy timeout
  // and, when asked, the WAL journal on this connection.
  static Result<Db> open(const std::filesystem::path& path, const OpenOptions& opts = {});

  bool isOpen() const { return db_ != nullptr; }
  // Runs one or more statements without parameters.
  Status exec(std::string_view sql);
  Result<Stmt> prepare(std::string_view sql);
  int64_t changes() const;
  int64_t lastInsertRowid() const;
  // Closes the connection (finalised statements first); a second call is a no-op.
  Status close();
  sqlite3* raw() const { return db_; }

  // Runs `sql` with `args` bound in order; for statements without rows.
  template <class... Args>
  Status run(std::string_view sql, const Args&... args);

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept : st_(std::exchange(o.st_, nullptr)), db_(o.db_) {}
  Stmt& operator=(Stmt&& o) noexcept;
  ~Stmt();

  // Parameters are 1-based, as in SQL.
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, int64_t v);
  Status bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
  Status bind(int index, bool v) { return bind(index, static_cast<int64_t>(v ? 1 : 0)); }
  Status bind(int index, double v);
  Status bind(int index, Blob b);
  Status bind(int index, Null);
  template <class T>
  Status bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, Null{});
  }
  // Binds every argument in order, starting at 1.
  template <class... Args>
  Status bindAll(const Args&... args) {
    int i = 0;
    Status s;
    ((s.ok() ? (void)(s = bind(++i, args)) : (void)0), ...);
    return s;
  }

  // Advances: true when a row is ready, false when done, or an error.
  Result<bool> step();
  // Steps to the end, for statements without rows.
  Status run();
  Status reset();

  int columnCount() const;
  bool isNull(int col) const;
  std::string text(int col) const;   // "" for NULL
  int64_t int64(int col) const;      // 0 for NULL
  double real(int col) const;
  std::string blob(int col) const;   // bytes, "" for NULL

 private:
  friend class Db;
  Stmt(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;  // borrowed, for error messages
};

template <class... Args>
Status Db::run(std::string_view sql, const Args&... args) {
  auto st = prepare(sql);
  if (!st.ok()) return st.error();
  TEVAKO_RETURN_IF_ERROR(st->bindAll(args...));
  return st->run();
}

// Runs `body` inside BEGIN IMMEDIATE … COMMIT; rolls back when it fails.
Status transaction(Db& db, const std::function<Status()>& body);

// The SQLite error for `code` on `db` (null for open failures), as an Error
// whose message is SQLite's text and whose payload is SqlCode.
Error sqlError(sqlite3* db, int code);

}  // namespace tevako::core::sqlite
