/*
 * Pins down how cleanPath reduces a path as text and when escapes counts the result as leaving its
 * base.
 */
#include "ops/internal/clean_path.h"

#include <gtest/gtest.h>

namespace tevako::ops::internal {
namespace {

TEST(CleanPathTest, CleansLexically) {
  struct Row {
    const char* in;
    const char* want;
    bool escapes;
  } rows[] = {
      {"", ".", false},
      {".", ".", false},
      {"a//b/./c/", "a/b/c", false},
      {"a/b/../../c", "c", false},
      {"网页/../工件/x", "工件/x", false},
      {"..", "..", true},
      {"a/../../b", "../b", true},
      {"../../a", "../../a", true},
      {"/a/../..", "/", true},
      {"/etc/x", "/etc/x", true},
      {"..a/b", "..a/b", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    std::string got = cleanPath(row.in);
    EXPECT_EQ(got, row.want);
    // Judged after cleaning: "a/../../b" becomes "../b" and escapes, while "..a/b" merely starts
    // with two dots.
    EXPECT_EQ(escapes(got), row.escapes);
  }
}

}  // namespace
}  // namespace tevako::ops::internal
