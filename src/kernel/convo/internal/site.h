// One operation on a site's store: open it by folder, do the work, close it
// again on every way out.
#pragma once

#include <string_view>
#include <utility>

#include "localfs/store.h"

namespace tevako::kernel::convo::internal {

// Closes an opened store when the scope ends, on every way out.
class CloseOnExit {
 public:
  explicit CloseOnExit(localfs::Store& store) : store_(store) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() { (void)store_.Close(); }

 private:
  localfs::Store& store_;
};

// Opens the site with localfs::OpenDir, returns fn(store) and closes the
// store. An open failure is returned as fn's result type (a Status or a
// Result), and fn is not called.
template <class Fn>
auto withSite(std::string_view siteFolder, Fn&& fn) -> decltype(fn(std::declval<const localfs::Store&>())) {
  auto opened = localfs::OpenDir(siteFolder);
  if (!opened.ok()) return std::move(opened).error();
  localfs::Store store = std::move(opened).value();
  auto result = std::forward<Fn>(fn)(std::as_const(store));
  (void)store.Close();
  return result;
}

}  // namespace tevako::kernel::convo::internal
