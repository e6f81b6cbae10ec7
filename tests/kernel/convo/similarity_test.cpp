#include "kernel/convo/similarity.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tevako::kernel::convo {
namespace {

TEST(TextSimilarity, CharacterPairs) {
  struct Row {
    std::string a, b;
    double want;
  };
  const std::vector<Row> rows = {
      {"A-B", "ab", 1},                      // case, hyphens and blanks do not count
      {"首页 标题", "首页标题", 1},
      {"abc", "cba", 0},                     // shared characters, no shared pair
      {"字", "字", 1},
      {"字", "字母", 0},                      // a single character is no pair
      {"ab", "abcd", 0.6 + 0.4 / std::sqrt(3.0)},  // coverage against the first text only
      {"abcd", "ab", 0.6 / 3 + 0.4 / std::sqrt(3.0)},
      {"", "ab", 0},
      {"!!", "??", 0},
      {"ΑΒ", "αβ", 1},                       // Unicode letters lower-cased
      {"第2个", "第2个方案", 0.6 + 0.4 * 2 / std::sqrt(2.0 * 4)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a + " | " + r.b);
    EXPECT_NEAR(textSimilarity(r.a, r.b), r.want, 1e-9);
  }
}

TEST(TextSimilarity, FeaturesCountRepeatedPairs) {
  const CharFeatures f = embed("abab");
  ASSERT_EQ(f.size(), 2u);  // ab twice, ba once
  int64_t total = 0;
  for (const auto& [k, w] : f) total += w;
  EXPECT_EQ(total, 3);
  EXPECT_EQ(embed("...").size(), 0u);
  EXPECT_EQ(embed("a.").size(), 1u);
}

}  // namespace
}  // namespace tevako::kernel::convo
