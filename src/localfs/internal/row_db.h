// How the conversation and job row operations reach "site.db" and word
// their errors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/sqlite.h"
#include "localfs/internal/pool.h"
#include "localfs/store.h"

namespace tevako::localfs::internal {

// `err` wrapped as "<doing> in <siteFolder>/site.db: …"; its kind and
// payload stay reachable.
core::Error rowError(const std::string& siteFolder, std::string_view doing, const core::Error& err);

// Runs `body` on the site's pooled connection (openDB of the store, then the
// pool's connection of its Root) and returns its result. Any failure, the
// open's included, comes back as rowError(doing).
template <class F>
auto onSiteDB(const Store& store, std::string_view doing, F&& body)
    -> std::invoke_result_t<F&, core::sqlite::Db&> {
  auto db = rowConn(store);
  if (!db.ok()) return rowError(store.Root, doing, db.error());
  auto result = body(**db);
  if (!result.ok()) return rowError(store.Root, doing, result.error());
  return result;
}

// Runs `body` in one write transaction on a connection of its own to the
// site's database (made sure of first), with errors worded as onSiteDB's.
core::Status inSiteTransaction(const Store& store, std::string_view doing,
                               const std::function<core::Status(core::sqlite::Db&)>& body);

// Steps a prepared INSERT ending in "RETURNING id", its values bound, and
// returns the new row's id. The id comes with the insert itself: asking the shared
// connection for its last insert afterwards could give another thread's.
inline core::Result<int64_t> stepReturningID(core::sqlite::Stmt& st) {
  TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return core::Error("insert returned no id");
  int64_t id = st.int64(0);
  TEVAKO_RETURN_IF_ERROR(st.run());
  return id;
}

// Runs `sql` (an INSERT ending in "RETURNING id") with `args` and returns the
// new row's id.
template <class... Args>
core::Result<int64_t> insertReturningID(core::sqlite::Db& db, std::string_view sql,
                                        const Args&... args) {
  TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
  TEVAKO_RETURN_IF_ERROR(st.bindAll(args...));
  return stepReturningID(st);
}

// Runs `sql` (an UPDATE ending in "RETURNING" a column) with `args` and
// returns the number of rows it changed, counted from its own output for the
// same reason as above.
template <class... Args>
core::Result<int64_t> countChanged(core::sqlite::Db& db, std::string_view sql, const Args&... args) {
  TEVAKO_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
  TEVAKO_RETURN_IF_ERROR(st.bindAll(args...));
  int64_t n = 0;
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return n;
    ++n;
  }
}

// Steps `st` to its end and returns `read(st)` of every row. A failed step
// gives no rows and that error.
template <class Read>
auto readAll(core::sqlite::Stmt& st, Read read)
    -> core::Result<std::vector<std::invoke_result_t<Read&, core::sqlite::Stmt&>>> {
  std::vector<std::invoke_result_t<Read&, core::sqlite::Stmt&>> out;
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    out.push_back(read(st));
  }
}

}  // namespace tevako::localfs::internal
