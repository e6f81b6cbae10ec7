/*
 * Checks how a memory text gets its scope and how scopes affect recall. A scope written in the
 * text is split off and brought to canonical form, otherwise one is inferred from words in the
 * text. Aliases must end in the same canonical name, because compatibility and weighting compare
 * scopes. The tables hold one input per row, and the row's text is attached to a failure.
 */
#include "kernel/memory/scope.h"

#include <gtest/gtest.h>

namespace tevako::kernel::memory {
namespace {

TEST(Scope, WrittenScopes) {
  struct Row {
    std::string text, scope, rest;
  };
  const std::vector<Row> rows = {
      {"[报价] 首页价格写 199 元", "price", "首页价格写 199 元"},
      {"【page:首页】改标题", "page:首页", "改标题"},
      {"scope:nav 顶部菜单", "nav", "顶部菜单"},
      {"Scope：Menu 顶部菜单", "nav", "顶部菜单"},
      {"标签:风格", "style", ""},
      {"domain:Foo  bar ", "foo", "bar"},
      {"scope: nav 顶部菜单", "", "nav 顶部菜单"},  // a blank right after the colon
      {"[] 改标题", "", "[] 改标题"},
      {"[ ] 改标题", "", "[ ] 改标题"},  // empty once made canonical
      {"  ", "", ""},
      {"没有范围的话", "", "没有范围的话"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The parentheses around the braced value are needed: the macro would otherwise split its
    // arguments at the comma inside the braces.
    EXPECT_EQ(extractScope(row.text), (WrittenScope{row.scope, row.rest}));
  }
}

TEST(Scope, CanonicalFormsAndCompatibility) {
  // Page names are lowercased and get the suffix 页 unless they already end in it, so 首页 below
  // stays as it is.
  EXPECT_EQ(canonicalizeScope("page:About"), "page:about页");
  EXPECT_EQ(canonicalizeScope("page:首页"), "page:首页");
  EXPECT_EQ(canonicalizeScope("path:草稿\\a.html"), "path:草稿/a.html");
  EXPECT_EQ(canonicalizeScope(" Menu "), "nav");
  EXPECT_EQ(canonicalizeScope("全局"), "site");
  EXPECT_EQ(canonicalizeScope("报价"), "price");
  EXPECT_EQ(canonicalizeScope("Foo"), "foo");
  EXPECT_EQ(canonicalizeScope(""), "");
  EXPECT_TRUE(scopesCompatible("", "price"));
  // Both sides are made canonical first: cost and 报价 both mean price. An empty scope is compatible
  // with another one.
  EXPECT_TRUE(scopesCompatible("cost", "报价"));
  EXPECT_FALSE(scopesCompatible("price", "style"));
}

// Several rows could match more than one rule and so pin the precedence: a written tag and a file
// path come before plain words, and 页脚 does not count as a page name. A text that matches nothing
// gets site.
TEST(Scope, InferredScopes) {
  struct Row {
    std::string text, scope;
  };
  const std::vector<Row> rows = {
      {"[风格] 用蓝色", "style"},
      {"改 网页/关于.html 的标题", "path:网页/关于.html"},
      {"关于页的标题改短", "page:关于页"},
      {"页脚的电话换成新的", "contact"},
      {"导航栏加一项", "nav"},
      {"报价单的 uuid 换掉", "price"},
      {"发布前先检查", "publish"},
      {"主色调偏暖", "style"},
      {"套餐 99 元", "price"},
      {"邮箱改一下", "contact"},
      {"接入 SDK", "tech"},
      {"随便说说", "site"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(inferScope(row.text), row.scope);
  }
  EXPECT_EQ(memoryDomain("savepage 首页"), "publish");
  // Unlike inferScope, which falls back to site, this reports an unmatched text as empty.
  EXPECT_EQ(memoryDomain("没有"), "");
}

TEST(Scope, RecallWeights) {
  // The same scope raises 0.4 to 0.5, and differing page and path scopes lower 0.5 to 0.35.
  // Differing topics, site or an empty scope leave the score alone.
  EXPECT_DOUBLE_EQ(applyScopeWeight("price", "price", 0.4), 0.5);
  EXPECT_DOUBLE_EQ(applyScopeWeight("page:首页", "path:网页/a.html", 0.5), 0.35);
  EXPECT_DOUBLE_EQ(applyScopeWeight("price", "style", 0.5), 0.5);
  EXPECT_DOUBLE_EQ(applyScopeWeight("site", "price", 0.5), 0.5);
  EXPECT_DOUBLE_EQ(applyScopeWeight("price", "site", 0.5), 0.5);
  EXPECT_DOUBLE_EQ(applyScopeWeight("", "price", 0.5), 0.5);
}

}  // namespace
}  // namespace tevako::kernel::memory
