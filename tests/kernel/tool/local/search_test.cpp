/*
 * Exercises the text searches: findtext, which quotes hits in one file so they can be used for a
 * replacement, and grep, which lists path, line and column for a file or folder. The helpers that
 * compute lines, columns and clipped snippets are tested directly. The remaining tests set up
 * files that press against the limits on hits, files and file size, and links that lead out of the
 * site or back into it. Expected columns and context widths are in characters, which the Greek and
 * Chinese samples would expose if bytes were counted.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/files/search.h"
#include "kernel/tool/page/lines.h"
#include "local_fixture.h"

namespace tevako::kernel::tool::local {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class LocalSearch : public LocalFixture {};

TEST_F(LocalSearch, FindTextQuotesEachHit) {
  std::string text;
  for (int i = 0; i < 15; ++i) text += "第" + std::to_string(i) + "句 标记 ";
  put("文档/a.md", text);
  put("文档/aaa.md", "aaa");
  put("文档/ctx.md", "0123456789abcdefghijklmnopqrstuvwxyzHIT0123456789abcdefghijklmnopqrstuvwxyz");
  arm();
  // The blanks around the search text are dropped; with its two leading blanks it would match
  // nowhere. Of the 15 places only 12 are reported.
  auto many = call("findtext", {{"old", "  标记 "}, {"path", "文档/a.md"}});
  ASSERT_THAT(many, IsOk());
  EXPECT_THAT(*many, StartsWith("找到 12 处，替换时 old 用下面引号里的原文：\n文档/a.md\n「第0句 标记 第1句"));
  // Twelve hits of two lines each, path and quote, follow one heading line: 25 lines, so 24 line
  // breaks.
  EXPECT_EQ(std::count(many->begin(), many->end(), '\n'), 24);
  // Hits do not overlap: "aa" fits at two positions in "aaa" but is counted once.
  EXPECT_EQ(*call("findtext", {{"old", "aa"}, {"path", "文档/aaa.md"}}),
            "找到 1 处，替换时 old 用下面引号里的原文：\n文档/aaa.md\n「aaa」");
  // Each side of the hit keeps 24 characters: c to z before it, then ten digits and a to n after
  // it.
  EXPECT_EQ(*call("findtext", {{"old", "HIT"}, {"path", "文档--ctx.md"}}),
            "找到 1 处，替换时 old 用下面引号里的原文：\n文档/ctx.md\n"
            "「cdefghijklmnopqrstuvwxyzHIT0123456789abcdefghijklmn」");
  EXPECT_EQ(*call("findtext", {{"old", "不在"}, {"path", "文档/a.md"}}), "没有找到这段原文");
  // All four searches so far count, including the one that found nothing. The image search below
  // adds a fifth; the two refusals add none.
  EXPECT_EQ(env_.WorkProof.VerifyHits, 4);

  put("物料/p.png", "标记");
  EXPECT_EQ(*call("findtext", {{"old", "标记"}, {"path", "物料/p.png"}}), "没有找到这段原文");
  EXPECT_THAT(call("findtext", {{"old", "x"}, {"path", "*"}}),
              HasMessage("必须指定 path 只查一个文件。禁止留空扫全站。全站同一句用 replaceall；要改多个文件请交回修改计划 "
                         "setworklist，每页一行。"));
  EXPECT_THAT(call("findtext", {{"old", "x"}, {"path", "文档/none.md"}}), HasMessage("找不到文件 文档/none.md，无法查找"));
  EXPECT_EQ(env_.WorkProof.VerifyHits, 5);
}

TEST(LocalSearchHelpers, LinesColumnsAndSnippets) {
  const std::string text = "ab\r\nc\nαβxyz";
  EXPECT_EQ(files::lineNo(text, 0), 1);
  EXPECT_EQ(files::lineNo(text, text.find("xyz")), 3);
  // Two Greek letters precede xyz, so the column is 3; counting their UTF-8 bytes would give 5.
  files::LineCol lc = files::grepLineCol(text, text.find("xyz"));
  EXPECT_EQ(lc.line, "αβxyz");
  EXPECT_EQ(lc.col, 3);
  lc = files::grepLineCol(text, 1);
  // Lines are split at the line feed only, so the carriage return stays in the line.
  EXPECT_EQ(lc.line, "ab\r");
  EXPECT_EQ(lc.col, 2);
  // An offset beyond the end falls back to the last line instead of failing.
  lc = files::grepLineCol(text, 999);
  EXPECT_EQ(lc.line, "αβxyz");

  const std::string line = std::string(100, 'a') + "HIT" + std::string(100, 'b');
  // Column 101 is the first letter of HIT. Up to 80 characters are kept on each side, and an
  // ellipsis marks each cut; the short line below comes back whole and unmarked.
  EXPECT_EQ(page::clipHitSnippet(line, 101, 3), "…" + std::string(80, 'a') + "HIT" + std::string(80, 'b') + "…");
  EXPECT_EQ(page::clipHitSnippet("短HIT行", 2, 3), "短HIT行");
  EXPECT_EQ(page::clipHitSnippet("xy", 0, 0), "xy");
}

TEST_F(LocalSearch, GrepListsHitsInOrder) {
  put("网页/b.html", "<p>目标</p>\n<p>αβ目标</p>");
  put("网页/a/z.md", "目标在首");
  put("网页/a.txt", "无");
  put("网页/c.png", "目标");
  put("网页/.hidden.md", "目标");
  arm();
  auto r = call("grep", {{"q", "目标"}, {"path", "网页"}});
  ASSERT_THAT(r, IsOk());
  // The subfolder a sorts before b.html. The image and the dot file also contain the word but are
  // skipped. In the last hit, three characters of tag and two Greek letters put the word at column
  // 6.
  EXPECT_EQ(*r,
            "命中 3 处。片段不是整行。看上下文用 readlines，path 与 start=行号，超长行再加 col=列号。\n"
            "网页/a/z.md:1:1 目标在首\n"
            "网页/b.html:1:4 <p>目标</p>\n"
            "网页/b.html:2:6 <p>αβ目标</p>");
  EXPECT_EQ(env_.WorkProof.VerifyHits, 1);
  EXPECT_EQ(*call("grep", {{"q", "没有的"}, {"path", "网页\\b.html"}}), "没有命中。");
  // Unlike findtext, a grep without a hit does not count as verifying.
  EXPECT_EQ(env_.WorkProof.VerifyHits, 1);
  EXPECT_THAT(call("grep", {{"q", "目标"}, {"path", "*"}}),
              HasMessage("必须指定 path 为站点内文件或目录，禁止留空扫全站"));
  EXPECT_THAT(call("grep", {{"q", "目标"}, {"path", "../"}}), HasMessage("路径不在站点内"));
  EXPECT_THAT(call("grep", {{"q", "目标"}, {"path", "网页/../../x"}}), HasMessage("路径不在站点内"));
  EXPECT_THAT(call("grep", {{"q", "目标"}, {"path", "网页/无"}}), HasMessage("找不到 网页/无"));
}

TEST_F(LocalSearch, GrepLimits) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "x\n";
  put("文档/m.txt", many);
  // A limit that is not a number, not positive or empty falls back to 40. A larger request such as
  // 500 is cut to 80, and blanks around a valid number are ignored.
  for (const char* max : {"abc", "0", "-5", ""}) {
    SCOPED_TRACE(max);
    auto r = call("grep", {{"q", "x"}, {"path", "文档/m.txt"}, {"max", max}});
    ASSERT_THAT(r, IsOk());
    EXPECT_THAT(*r, StartsWith("命中 40 处。"));
    EXPECT_THAT(*r, HasSubstr("已到上限，收窄 q 或换更具体的 path。\n"));
  }
  auto r = call("grep", {{"q", "x"}, {"path", "文档/m.txt"}, {"max", "500"}});
  EXPECT_THAT(*r, StartsWith("命中 80 处。片段不是整行。看上下文用 readlines，path 与 start=行号，超长行再加 col=列号。"
                             "已到上限，收窄 q 或换更具体的 path。\n文档/m.txt:1:1 x\n"));
  EXPECT_THAT(*r, HasSubstr("\n文档/m.txt:80:1 x"));
  r = call("grep", {{"q", "x"}, {"path", "文档/m.txt"}, {"max", " 7 "}});
  EXPECT_THAT(*r, StartsWith("命中 7 处。"));
}

TEST_F(LocalSearch, GrepReadsAtMostThreeHundredFiles) {
  // Zero-padded names make the sorted order equal the numeric one, so the only file with the word
  // is the 301st and falls just outside the limit. Naming that file directly finds it.
  for (int i = 1; i <= 301; ++i) put(fmt::format("文档/f/{:03d}.txt", i), i == 301 ? "唯一" : "无");
  EXPECT_EQ(*call("grep", {{"q", "唯一"}, {"path", "文档/f"}}), "没有命中。");
  EXPECT_THAT(*call("grep", {{"q", "唯一"}, {"path", "文档/f/301.txt"}}), StartsWith("命中 1 处。"));
}

TEST_F(LocalSearch, GrepSkipsHugeFilesAndStaysInside) {
  // 40 MiB of text without the word.
  fs::create_directories(site_ / "文档");
  {
    // The inner block closes the stream, so all 40 MiB are written out before grep looks at the
    // file.
    std::ofstream big(site_ / "文档" / "big.txt", std::ios::binary);
    std::string block(1 << 20, 'a');
    for (int i = 0; i < 40; ++i) big << block;
  }
  tmp_.write("outside/secret.md", "目标");
  fs::create_directory_symlink(tmp_.path() / "outside", site_ / "文档" / "out");
  fs::create_symlink(tmp_.path() / "outside" / "secret.md", site_ / "文档" / "s.md");
  // A link back to the site root forms a loop; following it would list the same files again or
  // never end.
  fs::create_directory_symlink(site_, site_ / "文档" / "up");
  put("文档/in.md", "目标");
  fs::create_symlink(site_ / "文档" / "in.md", site_ / "文档" / "alias.md");
  auto r = call("grep", {{"q", "目标"}, {"path", "文档"}});
  ASSERT_THAT(r, IsOk());
  // Only the two names inside the site are hit: in.md and its alias, a file link whose target is
  // also inside. Both links to the outside and the loop contribute nothing.
  EXPECT_EQ(*r,
            "命中 2 处。片段不是整行。看上下文用 readlines，path 与 start=行号，超长行再加 col=列号。跳过 1 "
            "个过大文件。\n文档/alias.md:1:1 目标\n文档/in.md:1:1 目标");
  EXPECT_EQ(*call("grep", {{"q", "zzz"}, {"path", "文档/big.txt"}}), "没有命中。跳过 1 个过大文件。");
  EXPECT_THAT(call("grep", {{"q", "目标"}, {"path", "文档/out"}}), HasMessage("路径不在站点内"));
  EXPECT_THAT(call("findtext", {{"old", "目标"}, {"path", "文档/out/secret.md"}}),
              HasMessage(HasSubstr("不能读写当前站点以外的路径")));
}

}  // namespace
}  // namespace tevako::kernel::tool::local
