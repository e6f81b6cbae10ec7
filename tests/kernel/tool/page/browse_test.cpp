/*
 * Covers what the browse tools decide without opening a page: refusing bad arguments, answering
 * from the turn's stored results, parsing steps and credentials, matching an accessibility outline
 * to source lines, and clearing old screenshots. Calls made through the fixture share one Env,
 * where stored reports, stored failures and the check count carry over from call to call, so the
 * order of calls inside a test matters. The parser tests work on literal strings and share no
 * state.
 */
#include "kernel/tool/page/browse.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::page {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// No browse world is installed here, so the calls have to be settled by the argument rules or by
// stored answers.
class BrowseRules : public tevako::testing::TempDirTest {
 protected:
  BrowseRules() {
    env_.Dir = (tmp_.path() / "site").string();
    fs::create_directories(env_.Dir);
  }
  // The arguments are positional: path, url, mode, a fourth left empty in these tests, action
  // steps, then credentials. Trailing ones may be left out, and an empty path lets the url decide.
  core::Result<std::string> check(std::vector<std::string> args) { return browseCheck(&env_, std::move(args)); }
  Env env_;
};

TEST_F(BrowseRules, AddressRulesRefuseBeforeAnyBrowser) {
  EXPECT_THAT(check({"../other/secret.html"}), HasMessage("路径不在站点内"));
  // The leading slash means the site root. Going down into a and then up twice ends one level
  // above it, so the path is refused although it starts inside.
  EXPECT_THAT(check({"/a/../../x.html"}), HasMessage("路径不在站点内"));
  EXPECT_THAT(check({"", "ftp://x.test/"}), HasMessage("只打开 http 或 https 网页"));
  EXPECT_THAT(check({"", "https://x.test/a b"}), HasMessage("网址不能含空白"));
  EXPECT_THAT(check({"", "https://x.test/\tb"}), HasMessage("网址不能含空白"));
  EXPECT_THAT(check({}), HasMessage("browsecheck 必须提供 path 或 url 至少一项"));
  EXPECT_THAT(check({"", "https://x.test/", "text", "", "click:#a"}),
              HasMessage("纯正文模式（mode=text）仅用于快速提取页面文本，不支持点击、填表或凭据登录交互。需要交互核验请将 "
                         "mode 设为 action 或 view"));
  // The mode is trimmed and compared without regard to case, and credentials alone are enough to
  // make text mode refuse.
  EXPECT_THAT(check({"", "https://x.test/", " TEXT ", "", "", "u:p"}), HasMessage(HasSubstr("纯正文模式")));
  // A directory of blanks counts as no directory at all.
  env_.Dir = " ";
  EXPECT_THAT(check({"index.html"}), HasMessage("没有站点目录，无法访问本站相对路径: index.html"));
  EXPECT_THAT(browseCheck(nullptr, {"", "https://x.test/"}), HasMessage("执行环境为空"));
  // Refused arguments use up none of the turn's checks and are not remembered as failures of an
  // address.
  EXPECT_EQ(env_.BrowseChecks, 0);
  EXPECT_TRUE(env_.BrowseMiss.empty());
}

TEST_F(BrowseRules, StoredAnswersStillCountAndTheFourthCheckIsRefused) {
  env_.PreviewBase = "http://127.0.0.1:9/";
  // The key is written out by hand to pin the escaping: the slash becomes %2F, the blank becomes
  // +, and the Chinese characters become their UTF-8 bytes. With any other spelling the stored
  // report would not be found.
  const std::string address = "http://127.0.0.1:9/file?rel=%E7%BD%91%E9%A1%B5%2Fa+b.html";
  env_.BrowseSeen[address] = "报告";
  env_.BrowseMiss["https://x.test/"] = "打开页面失败: boom";
  EXPECT_EQ(*check({"网页/a b.html"}), "这个网址本轮已经核验过，无需重复核验。\n报告");
  // A text reading of the same address is reused under its own heading.
  EXPECT_EQ(*check({"网页/a b.html", "", "text"}), "这个网址本轮已经打开过，不要再打开。\n报告");
  // A stored failure also counts as a check, and its text is quoted in the refusal.
  EXPECT_THAT(check({"", "https://x.test/"}),
              HasMessage("这个网址本轮已经核验失败（打开页面失败: boom），不要再打开"));
  EXPECT_THAT(check({"", "https://x.test/", "text"}),
              HasMessage("这个网址本轮已经失败过（打开页面失败: boom），不要再打开"));
  // Passing credentials does not force a new visit; the report stored for the address still
  // answers.
  EXPECT_EQ(*check({"网页/a b.html", "", "view", "", "", "u:p"}), "这个网址本轮已经核验过，无需重复核验。\n报告");
  // Five calls were made but only three counted: the first view, the failed address and the view
  // with credentials. The two text readings are free.
  EXPECT_EQ(env_.BrowseChecks, 3);
  // The limit is tested before the stored reports, since this address has one and is refused all
  // the same.
  EXPECT_THAT(check({"网页/a b.html"}),
              HasMessage("被拒（browsecheck）：本轮排版核验已达上限（最多 3 次）。可以怎么做：复用已有截图/语义树，或交回上一层"));
  EXPECT_EQ(env_.BrowseChecks, 3);
}

TEST(BrowseHandoff, ReportsInURLOrder) {
  EXPECT_EQ(BrowseHandoff(nullptr), "");
  Env e;
  EXPECT_EQ(BrowseHandoff(&e), "");
  e.BrowseSeen["https://b.test/"] = "B";
  e.BrowseSeen["https://a.test/"] = "A";
  e.BrowseSeen["http://z.test/"] = "Z";
  EXPECT_EQ(BrowseHandoff(&e), "Z\n\nA\n\nB");
}

TEST(ParseActionSteps, Pieces) {
  // Steps are split at semicolons, commas and line breaks, and empty ones are dropped. The colon
  // ends the type and the first '=' ends the selector, so "#q = a=b" keeps "a=b" as its value.
  // That is why "wait:=300" stores 300 as value while "WAIT:800" stores 800 as selector. A step
  // without a type, such as " #submit ", is a click.
  struct Row {
    const char* in;
    std::vector<std::string> want;  // "type|selector|value"
  } rows[] = {
      {"  ", {}},
      {"click:#menu;wait:=300;scroll:=600", {"click|#menu|", "wait||300", "scroll||600"}},
      {"fill:#email={{username}}\n #submit ,WAIT:800", {"fill|#email|{{username}}", "click|#submit|", "wait|800|"}},
      {"fill: #q = a=b ;;", {"fill|#q|a=b"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    std::vector<std::string> got;
    for (const browser::ActionStep& s : parseActionSteps(r.in)) got.push_back(s.Type + "|" + s.Selector + "|" + s.Value);
    EXPECT_EQ(got, r.want);
  }
}

TEST(ParseCredentials, ColonOrJSON) {
  EXPECT_EQ(parseCredentials("  "), nullptr);
  EXPECT_EQ(parseCredentials("no colon"), nullptr);
  // Only the first colon splits, so the password keeps its own colons. Blanks around both halves
  // are dropped.
  auto colon = parseCredentials(" admin : pa:ss:word ");
  ASSERT_NE(colon, nullptr);
  EXPECT_EQ(colon->Username, "admin");
  EXPECT_EQ(colon->Password, "pa:ss:word");
  auto json = parseCredentials(R"({"username":"u@x","password":"p,w"})");
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json->Username, "u@x");
  EXPECT_EQ(json->Password, "p,w");
  // JSON without both members is read as "user:pass" text.
  auto partial = parseCredentials(R"({"username":"u"})");
  ASSERT_NE(partial, nullptr);
  // The first colon of the text follows the quoted key, so everything before it, brace included,
  // becomes the user name.
  EXPECT_EQ(partial->Username, R"({"username")");
}

TEST(ParseAXLine, RoleNameAndAttributes) {
  // An escaped quote does not end the name, and the backslashes stay in it. Attributes are split
  // at commas, so a class value may contain blanks.
  AXLine l = parseAXLine(R"(    - button "提交 \"订单\"" [id=12, tag=input, class=btn primary, visible=true])");
  EXPECT_EQ(l.role, "button");
  EXPECT_EQ(l.name, R"(提交 \"订单\")");
  EXPECT_EQ(l.attrs, (std::map<std::string, std::string>{
                         {"class", "btn primary"}, {"id", "12"}, {"tag", "input"}, {"visible", "true"}}));
  // An unclosed quote still gives the role, but the name is left empty.
  AXLine bare = parseAXLine("- heading \"x");
  EXPECT_EQ(bare.role, "heading");
  EXPECT_EQ(bare.name, "");
  EXPECT_TRUE(bare.attrs.empty());
  // Notes starting with '#' have no role, which tells them apart from outline nodes.
  EXPECT_EQ(parseAXLine("# 页面无可见语义节点").role, "");
}

TEST(RoleMatchesTag, Table) {
  EXPECT_TRUE(roleMatchesTag(" IMAGE ", "svg"));
  EXPECT_TRUE(roleMatchesTag("link", "A"));
  EXPECT_TRUE(roleMatchesTag("button", "input"));
  EXPECT_TRUE(roleMatchesTag("heading", "h6"));
  EXPECT_TRUE(roleMatchesTag("textbox", "textarea"));
  // For navigation only the tag spelled the same matches, which is why "nav" is refused below.
  EXPECT_TRUE(roleMatchesTag("navigation", "navigation"));
  EXPECT_FALSE(roleMatchesTag("heading", "p"));
  EXPECT_FALSE(roleMatchesTag("navigation", "nav"));
}

TEST_F(BrowseRules, SourceLinesJoinTheOutline) {
  tmp_.write("site/网页/a.html",
             "<html><body>\n"                            // 1
             "<h1 class=\"Hero big\">欢迎光临</h1>\n"     // 2
             "<a id=\"buy\" href=\"#\">购买</a>\n"        // 3
             "<button>\n提交\n</button>\n"                // 4-6
             "<button>提交</button>\n"                    // 7
             "</body></html>\n");
  const std::string outline =
      "- heading \"欢迎\" [id=5, tag=h1, class=hero, level=1, visible=true]\n"
      "  - link \"别的字\" [id=BUY, visible=true]\n"
      "  - button \"提交\" [id=7, visible=true]\n"
      "  - button \"提交\" [id=8, visible=true]\n"
      "  - button \"提交\" [id=9, visible=true]\n"
      "  - button \"x\" [id=9, visible=true, lines=1-1]\n"
      "# ... [后续节点已截断]";
  EXPECT_EQ(attachSourceLinesToAXTree(&env_, "网页/a.html", outline),
            "- heading \"欢迎\" [id=5, tag=h1, class=hero, level=1, visible=true, lines=2-2]\n"
            "  - link \"别的字\" [id=BUY, visible=true, lines=3-3]\n"
            "  - button \"提交\" [id=7, visible=true, lines=4-6]\n"
            "  - button \"提交\" [id=8, visible=true, lines=7-7]\n"
            "  - button \"提交\" [id=9, visible=true]\n"
            "  - button \"x\" [id=9, visible=true, lines=1-1]\n"
            "# ... [后续节点已截断]");
  // A missing file, a path outside the site or a blank outline is no error; the outline comes back
  // unchanged.
  EXPECT_EQ(attachSourceLinesToAXTree(&env_, "网页/none.html", outline), outline);
  EXPECT_EQ(attachSourceLinesToAXTree(&env_, "../x.html", outline), outline);
  EXPECT_EQ(attachSourceLinesToAXTree(&env_, "网页/a.html", "  "), "  ");
}

// Moves the modification time into the past, so the age rule can be tested without waiting.
void age(const fs::path& p, std::chrono::minutes by) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

TEST_F(BrowseRules, OldScreenshotsAreRemoved) {
  const fs::path root = tmp_.path() / "shots";
  tmp_.write("shots/old.png", "x");
  tmp_.write("shots/OLD2.PNG", "x");
  tmp_.write("shots/new.png", "x");
  tmp_.write("shots/old.txt", "x");
  tmp_.write("shots/t1/old.txt", "x");
  tmp_.write("shots/t1/new.png", "x");
  tmp_.write("shots/t2/old.png", "x");
  tmp_.write("shots/t3/inner/keep.png", "x");
  // These are 31 minutes old, one past the limit used below; new.png and t1/new.png keep their
  // fresh times.
  for (const char* p : {"old.png", "OLD2.PNG", "old.txt", "t1/old.txt", "t2/old.png", "t3/inner", "t3/inner/keep.png"}) {
    age(root / p, std::chrono::minutes(31));
  }
  CleanOldBrowserCache(root.string(), std::chrono::minutes(30));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(root)) left.push_back(fs::relative(e.path(), root).string());
  std::sort(left.begin(), left.end());
  // Directly in the root only old PNG files go, whatever the case of their ending, so old.txt
  // stays. One level down any old file goes, such as t1/old.txt, and t2 disappears once it is
  // empty. Deeper levels are not touched, so t3/inner survives with its old picture.
  EXPECT_THAT(left, ElementsAre("new.png", "old.txt", "t1", "t1/new.png", "t3", "t3/inner", "t3/inner/keep.png"));
  // A cache directory that does not exist is accepted quietly.
  CleanOldBrowserCache((tmp_.path() / "missing").string(), std::chrono::minutes(30));
}

}  // namespace
}  // namespace tevako::kernel::tool::page
