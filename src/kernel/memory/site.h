// One operation on a site's store: open it by folder, do the work, close it
// again on every way out.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "localfs/store.h"

namespace tevako::kernel::memory {

// The store of an open, closed when this goes out of scope, on every way
// out; or the open's error when it failed.
class HeldStore {
 public:
  explicit HeldStore(core::Result<localfs::Store> opened) : opened_(std::move(opened)) {}
  HeldStore(const HeldStore&) = delete;
  HeldStore& operator=(const HeldStore&) = delete;
  ~HeldStore() {
    if (opened_.ok()) (void)opened_->Close();
  }

  bool ok() const { return opened_.ok(); }
  // Precondition: !ok().
  const core::Error& error() const { return opened_.error(); }
  // Precondition: ok().
  const localfs::Store& operator*() const { return *opened_; }
  const localfs::Store* operator->() const { return &*opened_; }

 private:
  core::Result<localfs::Store> opened_;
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

// Where an error of the site store reaches the package that called it: `r`
// as it is, or its error with what the caller was doing in front
// ("saving the dialogue state: …"). The store's error stays the cause, so
// its kind and payload are still found through the wrap.
template <class R>
R doing(std::string_view what, R r) {
  if (r.ok()) return r;
  return std::move(r).error().wrap(std::string(what) + ": ");
}
inline core::Error doing(std::string_view what, const core::Error& err) { return err.wrap(std::string(what) + ": "); }

}  // namespace tevako::kernel::memory
