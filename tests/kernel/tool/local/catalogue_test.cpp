/*
 * Pins down the table of local tools and the checks made on their arguments before a tool runs.
 * Arguments arrive by name and are laid out in the order of the tool's parameters, so that order
 * matters as much as the wording. The argument tests cover missing values, paths written with
 * dashes in place of a slash, and write calls that carry a placeholder where the content should
 * be.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/local/local.h"
#include "kernel/tool/local_specs.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::local {
namespace {

using ::testing::ElementsAre;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The whole list is compared, so adding, removing or moving a tool means changing this test too.
TEST(LocalCatalogue, RowsInOrder) {
  std::vector<std::string> names;
  for (const llm::ToolSpec& s : localSpecs()) names.push_back(s.Name);
  EXPECT_THAT(names, ElementsAre("readfile", "pagetree", "readnode", "replacenode", "deletenode", "findtext",
                                 "findnode", "readdom", "readhtml", "findline", "grep", "readlines", "sitemap",
                                 "readportrait", "writeportrait", "writedraft", "writefile", "deletefile", "mkdir",
                                 "renamefile", "replacetext", "replaceall", "exportfile", "datapipe", "runps",
                                 "browsecheck", "fetchpage", "readartifact", "listtools", "undoturn",
                                 "restorefile"));
}

TEST(LocalCatalogue, RowsByteForByte) {
  const llm::ToolSpec* grep = findLocalSpec("grep");
  ASSERT_NE(grep, nullptr);
  EXPECT_EQ(grep->Desc,
            "在站点内按原文搜索文件或目录。只回路径、行号、列号和短片段，不把大文件送进对话。path "
            "填文件或目录。一次最多几十处。变换列表用 datapipe/exportfile，不要靠 grep 拼全文");
  // The fields are name, description, whether the parameter may be left out, and type. For grep,
  // only max may be left out.
  EXPECT_EQ(grep->Params, (std::vector<llm::ToolParam>{
                              {"q", "要找的原文，按字面匹配", false, ""},
                              {"path", "相对站点根的文件或目录", false, ""},
                              {"max", "最多回几处，默认 40，最大 80", true, ""},
                          }));
  const llm::ToolSpec* draft = findLocalSpec("writedraft");
  ASSERT_NE(draft, nullptr);
  EXPECT_EQ(draft->Desc,
            "新建网页草稿。配图用 <img src=\"\" data-image-prompt=\"画面描述\">。下单 uuid 须是报价单 uuid。");
  const llm::ToolSpec* mkdir = findLocalSpec("mkdir");
  ASSERT_NE(mkdir, nullptr);
  EXPECT_EQ(mkdir->Params, (std::vector<llm::ToolParam>{
                               {"parent", "父目录，站点根留空", true, ""},
                               {"name", "目录名", false, ""},
                           }));
  const llm::ToolSpec* sitemap = findLocalSpec("sitemap");
  ASSERT_NE(sitemap, nullptr);
  EXPECT_TRUE(sitemap->Params.empty());
  const llm::ToolSpec* datapipe = findLocalSpec("datapipe");
  ASSERT_NE(datapipe, nullptr);
  EXPECT_EQ(datapipe->Params.size(), 14u);
  // Index 6 is the seventh parameter. A new one placed before dest would shift it.
  EXPECT_EQ(datapipe->Params[6].Name, "dest");
  EXPECT_FALSE(datapipe->Params[6].Optional);
  const llm::ToolSpec* browse = findLocalSpec("browsecheck");
  ASSERT_NE(browse, nullptr);
  EXPECT_EQ(browse->Params.back().Desc, "临时登录 user:pass");
  for (const llm::ToolSpec& s : localSpecs()) {
    for (const llm::ToolParam& p : s.Params) EXPECT_EQ(p.Type, "") << s.Name;
  }
}

// Names are compared without trimming or case folding.
TEST(LocalCatalogue, IsLocalByExactName) {
  EXPECT_TRUE(IsLocal("readfile"));
  EXPECT_TRUE(IsLocal("restorefile"));
  EXPECT_FALSE(IsLocal("ReadFile"));
  EXPECT_FALSE(IsLocal(" readfile"));
  EXPECT_FALSE(IsLocal("listpages"));
  EXPECT_EQ(findLocalSpec("listpages"), nullptr);
}

// The values stand for path, old, new and all. An empty new text passes because it is how text is
// deleted, while a path of one space counts as missing. All missing names are reported together.
TEST(LocalArgs, MissingRequiredArguments) {
  const llm::ToolSpec* rt = findLocalSpec("replacetext");
  ASSERT_NE(rt, nullptr);
  EXPECT_THAT(missingLocalArg(*rt, {"a.md", "old", "", ""}), IsOk());
  EXPECT_THAT(missingLocalArg(*rt, {" ", "", "", ""}),
              HasMessage("校验未过：replacetext 缺少 path、old。调整：把这些参数单独成键写在长正文前面再调用 "
                         "replacetext，不要原样重交。"));
}

TEST(LocalArgs, DashPaths) {
  // Only the first pair of dashes behind a known top folder becomes a slash, so 草稿--a--b keeps its
  // second pair as part of the name. An unknown folder is left as it is.
  EXPECT_EQ(normalizeDashPath("草稿--a.md"), "草稿/a.md");
  EXPECT_EQ(normalizeDashPath("草稿--a--b"), "草稿/a--b");
  EXPECT_EQ(normalizeDashPath("草稿--"), "草稿/");
  EXPECT_EQ(normalizeDashPath(" 网页%2F首页.html "), "网页/首页.html");
  EXPECT_EQ(normalizeDashPath("其它--a"), "其它--a");
  EXPECT_EQ(normalizeDashPath("./文档--x.md"), "文档/x.md");
  EXPECT_EQ(mkdirRel(" . ", "a"), "a");
  EXPECT_EQ(mkdirRel("草稿", " a "), "草稿/a");
  // With an empty parent, a dashed name is split over both arguments. With a parent given, the
  // dashes are resolved there and the name stays.
  std::vector<std::string> args = {"", "草稿--活动"};
  rewriteMkdirArgs(args);
  EXPECT_EQ(args, (std::vector<std::string>{"草稿", "活动"}));
  args = {"草稿--x", "y"};
  rewriteMkdirArgs(args);
  EXPECT_EQ(args, (std::vector<std::string>{"草稿/x", "y"}));
}

// The placeholder matters only when content is missing; a call that has both passes. If both
// placeholders are present, _saved is the one named. Tools other than the two write tools are let
// through even with a placeholder.
TEST(LocalArgs, StrayWritePlaceholders) {
  EXPECT_THAT(rejectStrayWriteArgs("id", "writefile", {{"path", "a.html"}, {"_omit", "瘦身"}}),
              HasMessage("校验未过：writefile 缺少 content，提交的是瘦身占位 _omit，未写入。调整：不要复制历史上的 "
                         "_omit。把完整 HTML 放进 content，path 写在 content 前面再调用 writefile。"));
  EXPECT_THAT(rejectStrayWriteArgs("id", "writedraft", {{"_saved", "x"}, {"_omit", "y"}}),
              HasMessage(::testing::HasSubstr("瘦身占位 _saved")));
  EXPECT_THAT(rejectStrayWriteArgs("id", "writefile", {{"content", "<p>"}, {"_omit", "x"}}), IsOk());
  EXPECT_THAT(rejectStrayWriteArgs("id", "replacetext", {{"_omit", "x"}}), IsOk());
  EXPECT_THAT(rejectStrayWriteArgs("id", "savepage", {{"_omit", "x"}}), IsOk());
}

}  // namespace
}  // namespace tevako::kernel::tool::local
