// A site folder in a temporary folder with its blocks store and an Env on
// it: a dialogue state, the memory of the site (by characters, no
// embedding model), and the trace lines and progress notes it writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/dialogue/state.h"
#include "kernel/memory/blocks.h"
#include "kernel/tool/env.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::work {

class WorkToolTest : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    env_.Dir = (tmp_.path() / "site").string();
    auto blocks = memory::OpenBlocks(env_.Dir);
    ASSERT_THAT(blocks, tevako::testing::IsOk());
    blocks_ = std::move(*blocks);
    env_.Blocks = &blocks_;
    env_.State = &state_;
    env_.Trace = [this](std::string_view title, std::string_view body) {
      traces_.push_back(std::string(title) + "|" + std::string(body));
    };
    env_.Note = [this](std::string_view tool, std::string_view status, std::string_view line) {
      notes_.push_back(std::string(tool) + "|" + std::string(status) + "|" + std::string(line));
    };
    Reset(env_);
  }
  void TearDown() override { (void)blocks_.Close(); }

  // The stored portrait block's text; "" when there is none.
  std::string stored() {
    auto b = blocks_.Get("portrait");
    EXPECT_THAT(b, tevako::testing::IsOk());
    return b.ok() && b->has_value() ? (*b)->Text : std::string();
  }

  memory::Blocks blocks_;
  dialogue::State state_;
  Env env_;
  std::vector<std::string> traces_;
  std::vector<std::string> notes_;
};

}  // namespace tevako::kernel::tool::work
