// A temporary site folder with its real "site.db", for tests of the
// dialogue state and the reception query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

  // A store failure as the calling package hands it on: `doing` in front
  // of the store's own error, which stays the cause with its kind.
  struct StoreFailure {
    std::string name;
    core::Status got;
    std::string doing;
  };
  static void expectStoreFailures(const std::vector<StoreFailure>& rows, const core::Error& store) {
    for (const StoreFailure& row : rows) {
      SCOPED_TRACE(row.name);
      ASSERT_FALSE(row.got.ok());
      EXPECT_EQ(row.got.error().message(), row.doing + store.message());
      ASSERT_NE(row.got.error().cause(), nullptr);
      EXPECT_EQ(row.got.error().cause()->message(), store.message());
      EXPECT_EQ(row.got.error().kind(), store.kind());
    }
  }
  // The error, or success.
  template <class R>
  static core::Status statusOf(const R& r) {
    return r.ok() ? core::Status() : core::Status(r.error());
  }
};

}  // namespace tevako::kernel::testing
