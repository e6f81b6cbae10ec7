/*
 * Calls the browsing tools by name with no site folder set and checks that their own messages come
 * back, which shows that dispatch reaches them without a store.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "local_fixture.h"

namespace tevako::kernel::tool::local {
namespace {

using ::testing::HasSubstr;
using tevako::testing::HasMessage;

class LocalBrowse : public LocalFixture {};

TEST_F(LocalBrowse, BrowseToolsRunWithoutASiteStore) {
  env_.Dir = "";
  EXPECT_THAT(call("fetchpage", {{"mode", "html"}}), HasMessage(HasSubstr("fetchpage 缺少 url")));
  EXPECT_THAT(call("fetchpage", {{"url", "ftp://x.test/"}}), HasMessage("只打开 http 或 https 网页"));
  EXPECT_THAT(call("browsecheck", {{"path", "../x.html"}}), HasMessage("路径不在站点内"));
  // The path itself is acceptable here, unlike the one above that leaves the site; only the folder
  // to resolve it against is lacking.
  EXPECT_THAT(call("browsecheck", {{"path", "网页/a.html"}}), HasMessage("没有站点目录，无法访问本站相对路径: 网页/a.html"));
  // The arguments keep their places: mode is the third.
  env_.BrowseMiss["https://x.test/"] = "坏了";
  // The noted failure is returned with its reason instead of opening the page again.
  EXPECT_THAT(call("browsecheck", {{"mode", "text"}, {"url", "https://x.test/"}}),
              HasMessage("这个网址本轮已经失败过（坏了），不要再打开"));
}

}  // namespace
}  // namespace tevako::kernel::tool::local
