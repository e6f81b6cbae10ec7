// A test fixture for the table tools: a site folder in a temporary folder
// with its store open, an Env on it with a dialogue state, and helpers to
// put and read site files.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kernel/dialogue/state.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::data {

class SiteStoreTest : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    env_.Dir = (tmp_.path() / "site").string();
    env_.State = &state_;
    std::filesystem::create_directories(env_.Dir);
    auto s = localfs::OpenDir(env_.Dir);
    ASSERT_TRUE(s.ok()) << s.error().message();
    store_ = *s;
  }
  void TearDown() override { (void)store_.Close(); }

  void put(const std::string& rel, const std::string& text) { tmp_.write("site/" + rel, text); }
  std::string got(const std::string& rel) { return tmp_.read("site/" + rel); }
  bool has(const std::string& rel) { return tmp_.exists("site/" + rel); }

  dialogue::State state_;
  Env env_;
  localfs::Store store_;
};

}  // namespace tevako::kernel::tool::data
