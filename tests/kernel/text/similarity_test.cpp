#include "kernel/text/similarity.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tevako::kernel::text {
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
}  // namespace tevako::kernel::text

namespace tevako::kernel::text {
namespace {

TEST(VectorCosine, LengthsAndSigns) {
  EXPECT_DOUBLE_EQ(vectorCosine({1, 0}, {1, 0}), 1);
  EXPECT_DOUBLE_EQ(vectorCosine({1, 0}, {-2, 0}), -1);
  EXPECT_DOUBLE_EQ(vectorCosine({3, 4}, {1, 0}), 0.6);
  EXPECT_EQ(vectorCosine({1, 0}, {1, 0, 0}), 0);
  EXPECT_EQ(vectorCosine({0, 0}, {1, 0}), 0);
  EXPECT_EQ(vectorCosine({}, {}), 0);
}

TEST(StoredVector, LittleEndianSinglesOnly) {
  const Vector v{1.0f, -2.5f};
  const std::string bytes = encodeVector(v);
  EXPECT_EQ(bytes, std::string("\x00\x00\x80\x3f\x00\x00\x20\xc0", 8));
  EXPECT_EQ(decodeVector(bytes), v);
  EXPECT_TRUE(decodeVector(bytes.substr(0, 6)).empty());  // not a multiple of 4: no vector
  EXPECT_TRUE(decodeVector("").empty());
}

TEST(LimitsFor, FirstFragmentOfTheLowerCasedName) {
  EXPECT_EQ(limitsFor("Qwen3-Embedding-8B"), (Limits{0.60, 0.93}));
  EXPECT_EQ(limitsFor("text-embedding-ada-002"), (Limits{0.78, 0.95}));
  EXPECT_EQ(limitsFor("text-embedding-3-small"), (Limits{0.35, 0.85}));
  EXPECT_EQ(limitsFor("BAAI/bge-m3"), (Limits{0.60, 0.93}));  // "bge" comes before "m3e"
  EXPECT_EQ(limitsFor("my-model"), (Limits{0.50, 0.90}));
}

}  // namespace
}  // namespace tevako::kernel::text
