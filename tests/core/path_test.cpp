/*
 * Checks path functions that work on the text alone: the paths here need not exist. A table covers
 * cleaning, and the escape check runs on the cleaned result.
 */
#include "core/path.h"

#include <gtest/gtest.h>

namespace tevako::core::path {
namespace {

TEST(Path, CleansLexically) {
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
    std::string got = clean(row.in);
    EXPECT_EQ(got, row.want);
    // An absolute path counts as escaping, and so does a leading ".." component, but "..a" is an
    // ordinary name.
    EXPECT_EQ(escapes(got), row.escapes);
  }
}

TEST(Path, SplitsAndRelates) {
  EXPECT_EQ(join("网页", "../文档/a.pdf"), "文档/a.pdf");
  EXPECT_EQ(base("网页/a.html/"), "a.html");
  EXPECT_EQ(dir("网页/sub/a.html"), "网页/sub");
  EXPECT_EQ(dir("a.html"), ".");
  EXPECT_EQ(ext("报价.v2/readme"), "");
  EXPECT_EQ(ext("报价单.tar.gz"), ".gz");
  EXPECT_EQ(rel("/site", "/site/网页/a.html"), "网页/a.html");
  EXPECT_EQ(rel("/site/网页", "/site/文档"), "../文档");
  // An absolute and a relative path share no starting point, so there is no answer.
  EXPECT_EQ(rel("/site", "site/x"), std::nullopt);
  EXPECT_TRUE(isOrUnder("网页/a", "网页"));
  // A shared text prefix is not enough: whole components must match.
  EXPECT_FALSE(isOrUnder("网页x/a", "网页"));
}

}  // namespace
}  // namespace tevako::core::path
