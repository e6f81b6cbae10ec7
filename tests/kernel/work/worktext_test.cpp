/*
 * Pins the text rules that bring loosely written work items into one form: progress notes, paths,
 * record references, executor names, dependencies and page paths. The helpers are fed literal
 * strings and compared with exact results, without files or state shared between tests. Larger
 * sets of cases are tables whose loop names the row through SCOPED_TRACE, so a failure shows which
 * text broke.
 */
#include "kernel/work/worktext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::kernel::work {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

TEST(AppendUniqueStr, AppendsTrimmedNewTextsOnly) {
  std::vector<std::string> list{"a", " b "};
  appendUniqueStr(list, "   ");
  appendUniqueStr(list, " a ");
  appendUniqueStr(list, "b");  // " b " is compared as it stands, so "b" is new
  appendUniqueStr(list, "\tc\n");
  EXPECT_THAT(list, ElementsAre("a", " b ", "b", "c"));
}

TEST(YieldCleaning, ProgressPathsAndRefs) {
  // The arrow goes and the blanks around it close up to one, just as line breaks and tabs do in
  // the next case.
  EXPECT_EQ(clipProgress("改好了 --> 下一步"), "改好了 下一步");
  EXPECT_EQ(clipProgress("  a\n\tb  "), "a b");
  // The cut is at 120 characters and adds no ellipsis.
  std::string long130(130, 'x');
  EXPECT_EQ(clipProgress(long130), std::string(120, 'x'));
  std::string han;
  for (int i = 0; i < 130; ++i) han += "字";
  // Each of these characters takes three bytes in UTF-8, so 120 of them are 360 bytes; a cut at
  // 120 bytes would keep 40.
  EXPECT_EQ(clipProgress(han), han.substr(0, 120 * 3));  // characters, not bytes

  // Backslashes become slashes and outer slashes go before duplicates are compared, so the first
  // two entries fall together; "/" is left empty and dropped.
  EXPECT_THAT(cleanWorkPaths({"网页\\a.html\\", " 网页/a.html", "/", "", "网页/b.html"}),
              ElementsAre("网页/a.html", "网页/b.html"));
  // References are trimmed and made unique, but their text is not rewritten as a path.
  EXPECT_THAT(cleanWorkRefs({" r1 ", "r1", "", "file:x"}), ElementsAre("r1", "file:x"));
}

TEST(WithWriteRefs, AddsOneFileRefPerChangedPath) {
  // The given references stay in front. A path that already has the file: prefix does not get a
  // second one, and " / " cleans to nothing and adds no reference.
  EXPECT_THAT(withWriteRefs({"网页\\a.html", "file:网页/b.html", " / "}, {"uuid-1"}),
              ElementsAre("uuid-1", "file:网页/a.html", "file:网页/b.html"));
  EXPECT_THAT(withWriteRefs({}, {}), IsEmpty());
}

// The three tests are independent of each other. A separator or a dot is enough for a yield path
// in these rows, while a file target needs a known folder, ending or prefix: "a\\b" passes the
// first and fails the second.
TEST(TargetShapes, PathFileAndRecordTests) {
  struct Row {
    std::string text;
    bool yieldPath, file, uuid;
  };
  // A record id needs at least 16 characters, here hex digits and dashes; 15 are too few, and a
  // dot or slash inside rules it out.
  const std::vector<Row> rows = {
      {"file:x", true, true, false},
      {"网页/a.html", true, true, false},
      {"README.md", true, true, false},
      {"notes.md", true, true, false},
      {"a\\b", true, false, false},
      {"物料/logo", true, true, false},
      {"Page.HTML", true, false, false},  // case-sensitive
      {"0123456789abcdef", false, false, true},
      {"0123456789abcde", false, false, false},  // 15 characters
      {"3f2a-11ee-be56-0242ac120002", false, false, true},
      {"0123456789abcdef.x", true, false, false},
      {"0123456789/abcdef", true, false, false},
      {"把首页的标题改成红色并且马上发布出去吧", false, false, false},  // a Chinese phrase is no record id
      {"", false, false, false},
      {"   ", false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(workYieldPath(r.text), r.yieldPath);
    EXPECT_EQ(looksFileTarget(r.text), r.file);
    EXPECT_EQ(looksUUIDTarget(r.text), r.uuid);
  }
}

TEST(CleanWorkLine, StripsBracketsQuotesAndComma) {
  // Brackets are stripped first, then quotes, then one comma at the end. The quote before the
  // comma is not at the end when quotes are handled, so it stays.
  EXPECT_EQ(cleanWorkLine(" [ \"local\", ] "), "local\"");
  EXPECT_EQ(cleanWorkLine(" [ 'local' ], "), "local' ]");
  EXPECT_EQ(cleanWorkLine("[\"api\"],"), "api\"]");
  // With no comma behind the bracket, each layer is outermost in its turn and the bare name is
  // left.
  EXPECT_EQ(cleanWorkLine("['api']"), "api");
  EXPECT_EQ(cleanWorkLine(" \"exec\" , "), "exec\"");
  EXPECT_EQ(cleanWorkLine("exec,"), "exec");
}

TEST(NormalizeWorkWho, AliasesAndRefusals) {
  struct Row {
    std::string written, who;
  };
  const std::vector<Row> ok = {
      {"Exec", "exec"},        {"本地", "local"},     {"后台维护", "api"},  {"mix", "exec"},
      {"混排", "exec"},        {"通用执行", "exec"},  {"执行", "exec"},     {" [\"LOCAL\"] ", "local"},
      {"本地执行", "local"},   {"后台", "api"},       {"API", "api"},       {"配图", "paint"},
      {"paint", "paint"},      {"定时任务", "schedule"}, {"Schedule", "schedule"}, {"外部工具", "exttool"},
      {"exttool", "exttool"},
  };
  for (const Row& r : ok) {
    SCOPED_TRACE(r.written);
    auto who = NormalizeWorkWho(r.written);
    ASSERT_THAT(who, IsOk());
    EXPECT_EQ(*who, r.who);
  }
  const std::string check = "验收由接待或修改计划在做完或发布前调用，不能写进待办";
  // The word for acceptance gets its own explanation. It is compared case-sensitively, so "Check"
  // below falls through to the general message, which repeats the name as written.
  EXPECT_THAT(NormalizeWorkWho("check"), HasMessage(check));
  EXPECT_THAT(NormalizeWorkWho(" 验收 "), HasMessage(check));
  EXPECT_THAT(NormalizeWorkWho("Check"),
              HasMessage("谁必须是 exec / local / api / paint / schedule / exttool（或其中文名），不是 Check"));
  // The repeated name is clipped to 20 characters plus an ellipsis, so long input cannot swell the
  // message.
  EXPECT_THAT(NormalizeWorkWho("这是一个非常非常长的执行者名字超过二十个字符了吧"),
              HasMessage(::testing::EndsWith("不是 这是一个非常非常长的执行者名字超过二十个…")));
}

TEST(ExtractDepends, FirstMarkerDecides) {
  struct Row {
    std::string text;
    std::vector<std::string> ids;
  };
  // A marker needs its colon, in ASCII or full width. Ids are lowercased and a bare number gets a
  // t, so "T2，3" gives t2 and t3. Reading stops at the first text that is no id, which leaves the
  // later depends:t3 unread, and duplicates are kept.
  const std::vector<Row> rows = {
      {"改导航 依赖：T2，3", {"t2", "t3"}},
      {"deps:1, t4 ,T5", {"t1", "t4", "t5"}},
      {"AFTER: t2 then depends:t3", {"t2"}},
      {"after:t1,t1", {"t1", "t1"}},
      {"depends t2", {}},
      {"依赖:x1", {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(extractDepends(r.text), r.ids);
  }
}

TEST(FirstPagePath, ShortestRunEndingInHtml) {
  struct Row {
    std::string text, path;
  };
  // A path must begin with a known top folder and is broken by a blank or a bar. It ends at the
  // page ending even if more letters follow: "x.html.bak" and "x.htmlx" both stop after .html.
  const std::vector<Row> rows = {
      {"改 网页/a.html 的标题", "网页/a.html"},
      {"草稿/活动/介绍.htm，然后", "草稿/活动/介绍.htm"},
      {"文档/x.html.bak", "文档/x.html"},
      {"网页/a b.html", ""},
      {"看 网页/a.html|网页/b.html", "网页/a.html"},
      {"物料/x.htmlx", "物料/x.html"},
      {"其它/a.html", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(firstPagePath(r.text), r.path);
  }
}

}  // namespace
}  // namespace tevako::kernel::work
