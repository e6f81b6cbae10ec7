// Experiences in a site's memory for the tests of stale marks: one added
// with a path in its basis, and the texts of those marked stale.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "localfs/store.h"
#include "support/matchers.h"

namespace tevako::kernel::tool {

// A fresh experience whose text is `text` and whose basis mentions `path`.
inline void addExperience(const localfs::Store& store, const std::string& text, const std::string& path) {
  localfs::MemoryRow r;
  r.Kind = "experience";
  r.Text = text;
  r.Basis = path;
  ASSERT_THAT(store.AddMemory(r), tevako::testing::IsOk());
}

// The texts of the stale experiences, in row order.
inline std::vector<std::string> staleExperiences(const localfs::Store& store) {
  std::vector<std::string> out;
  auto rows = store.ListMemories("experience");
  EXPECT_THAT(rows, tevako::testing::IsOk());
  if (!rows.ok()) return out;
  for (const auto& r : *rows) {
    if (r.Stale) out.push_back(r.Text);
  }
  return out;
}

}  // namespace tevako::kernel::tool
