// A temporary site folder with its real "site.db", for tests of the
// dialogue state and the reception query.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "localfs/store.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::testing {

class SiteTest : public tevako::testing::TempDirTest {
 protected:
  std::string site() const { return tmp_.path().string(); }

  // Runs fn on the site's store, opened and closed around it.
  template <class Fn>
  void withStore(Fn&& fn) const {
    auto store = localfs::OpenDir(site());
    ASSERT_TRUE(store.ok()) << store.error().message();
    fn(*store);
    ASSERT_TRUE(store->Close().ok());
  }
  void chat(std::string_view role, std::string_view body) const {
    withStore([&](const localfs::Store& s) { ASSERT_TRUE(s.AppendChat(role, "2025-03-01 09:00", body).ok()); });
  }
  localfs::SessionState row() const {
    localfs::SessionState out;
    withStore([&](const localfs::Store& s) {
      auto r = s.LoadSessionState();
      ASSERT_TRUE(r.ok());
      out = *r;
    });
    return out;
  }
  void saveRow(const localfs::SessionState& r) const {
    withStore([&](const localfs::Store& s) { ASSERT_TRUE(s.SaveSessionState(r).ok()); });
  }
};

}  // namespace tevako::kernel::testing
