/*
 * Checks how compactHistory shortens a conversation before it goes back to a model. Rows of calls
 * and results go in, and the expected list has old reads replaced by notes, outdated node and line
 * numbers marked by a warning, and bodies of finished writes cut from the call arguments. The
 * number and order of messages stay the same, and the caller's list is not changed. A second test
 * feeds arguments that were already parsed and expects the same outcome as from their text.
 */
#include "kernel/guard/compact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history.h"

namespace tevako::kernel::guard {
namespace {

using namespace testing;  // the history builders
using Json = core::json::OrderedJson;

// Stands in for a read result that a later read or whole rewrite of the same file made redundant;
// mark says which of the two. The path is the cleaned one, so a read of a\\b.md is noted as
// a/b.md, and chars counts characters: Han(5000) is reported as 5000.
std::string readNote(std::string path, size_t chars, std::string mark) {
  return "（已读取 " + path + "，共 " + std::to_string(chars) + " 字；" + mark + "，此处正文略。需要原文请重新 readfile）";
}
// Unlike a superseded read, a locator result keeps its content, because its text can still serve
// replacetext; only its numbers may have moved. The warning is put in front after a later write to
// the same path, a write without a path, an undo, or a failed write whose result says the file
// landed. A locator call made after the change gets no warning.
std::string staleNote(std::string path, std::string content) {
  return "（注意：读完这次之后 " + path +
         " 已被修改，下面的节点编号和行号可能已经移位，按编号或行号再改前先重新 pagetree / findline；原文片段仍可用于 "
         "replacetext。）\n" +
         content;
}
// Replaces the body inside a write call's arguments. It has to read as an instruction, since a
// model that sees its own earlier call may copy it. bodyWord brings its own leading space, as in "
// HTML", so nothing is inserted here.
std::string writeNote(std::string tool, size_t chars, std::string bodyWord) {
  return "（已写入 " + std::to_string(chars) + " 字，正文略。下一次 " + tool + " 必须重新提交完整" + bodyWord +
         "，path 写在 content 前面，禁止复制本句，禁止只传 path。）";
}
// The tail of the replacenode note, which the rows join to "（已写入 3000 字". It differs from
// writeNote because this tool takes its body in html and needs both path and id.
const std::string kReplacenodeNote =
    "，正文略。下一次 replacenode 禁止复制本句。path、id 必须单独成键写在 html 前面。改色用 replacetext，不要把整份 style "
    "再塞进来。）";

// A row that expects no change repeats its input in want, so a rule that reaches too far fails
// there just as a missing one does.
struct Case {
  const char* name;
  std::vector<Message> in;
  std::vector<Message> want;
};

// Each row isolates one rule or one boundary. Paths are compared in cleaned form: "./index.html"
// equals "index.html", and "a\\b.md", "a/b.md" and "a//b.md" are one file. Rewritten arguments are
// compared as text, so the expected JSON has sorted keys, and "_saved" is gone from it.
TEST(CompactHistory, Table) {
  // Long enough to be replaced, since reads shorten from 400 characters: 399 stay, 400 go. Length
  // alone is not enough; a later read or a successful whole rewrite of the file must follow. The
  // last read of a file keeps its text, because nothing after it holds that content.
  const std::string big = Han(5000);
  // Also above the 400 limit, for write bodies. A failed write keeps its body, as the text exists
  // nowhere else, and so does a call with no result yet. replacenode differs: its body goes even
  // after a failure, except in the latest successful call. With results good, bad, good, bad for
  // ids 1 to 4, only id 3 keeps its html.
  const std::string body = Ascii(3000);
  Case cases[] = {
      {"a file read again: the first read becomes a note",
       {User("改首页"), Calls("c1", "readfile", {{"path", "index.html"}}), Result("c1", "readfile", big),
        Calls("c2", "readfile", {{"path", "./index.html"}}), Result("c2", "readfile", big)},
       {User("改首页"), Calls("c1", "readfile", {{"path", "index.html"}}),
        Result("c1", "readfile", readNote("index.html", 5000, "之后已重新读取")),
        Calls("c2", "readfile", {{"path", "./index.html"}}), Result("c2", "readfile", big)}},
      {"399 characters stay, 400 go",
       {Calls("c1", "readfile", {{"path", "a.md"}}), Result("c1", "readfile", Ascii(399)),
        Calls("c2", "readfile", {{"path", "b.md"}}), Result("c2", "readfile", Ascii(400)),
        Calls("c3", "readfile", {{"path", "a.md"}}), Result("c3", "readfile", "x"),
        Calls("c4", "readfile", {{"path", "b.md"}}), Result("c4", "readfile", "y")},
       {Calls("c1", "readfile", {{"path", "a.md"}}), Result("c1", "readfile", Ascii(399)),
        Calls("c2", "readfile", {{"path", "b.md"}}), Result("c2", "readfile", readNote("b.md", 400, "之后已重新读取")),
        Calls("c3", "readfile", {{"path", "a.md"}}), Result("c3", "readfile", "x"),
        Calls("c4", "readfile", {{"path", "b.md"}}), Result("c4", "readfile", "y")}},
      {"a whole rewrite supersedes the read before it, not the one after",
       {Calls("c1", "readfile", {{"path", "a\\b.md"}}), Result("c1", "readfile", big),
        CallsRaw("c2", "writefile", R"({"path":"a/b.md","content":"短"})"), Result("c2", "writefile", "已写入 a/b.md"),
        Calls("c3", "readfile", {{"path", "a//b.md"}}), Result("c3", "readfile", big)},
       {Calls("c1", "readfile", {{"path", "a\\b.md"}}), Result("c1", "readfile", readNote("a/b.md", 5000, "之后已整份改写")),
        CallsRaw("c2", "writefile", R"({"path":"a/b.md","content":"短"})"), Result("c2", "writefile", "已写入 a/b.md"),
        Calls("c3", "readfile", {{"path", "a//b.md"}}), Result("c3", "readfile", big)}},
      {"a failed rewrite supersedes nothing",
       {Calls("c1", "readfile", {{"path", "a.md"}}), Result("c1", "readfile", big),
        CallsRaw("c2", "writefile", R"({"path":"a.md","content":"短"})"), Result("c2", "writefile", "失败：磁盘满")},
       {Calls("c1", "readfile", {{"path", "a.md"}}), Result("c1", "readfile", big),
        CallsRaw("c2", "writefile", R"({"path":"a.md","content":"短"})"), Result("c2", "writefile", "失败：磁盘满")}},
      {"locators go stale after a write of their file, or after any undo",
       {Calls("c1", "readnode", {{"path", "a.html"}, {"id", "3"}}), Result("c1", "readnode", "<p>3</p>"),
        Calls("c2", "readnode", {{"path", "b.html"}, {"id", "4"}}), Result("c2", "readnode", "<p>4</p>"),
        Calls("c3", "findline", {{"path", "c.html"}}), Result("c3", "findline", "12: x"),
        Calls("c4", "replacetext", {{"path", "a.html"}}), Result("c4", "replacetext", "已替换"),
        Calls("c5", "pagetree", {{"path", "b.html"}}), Result("c5", "pagetree", "树"),
        Calls("c6", "undoturn", Json::object()), Result("c6", "undoturn", "已撤销"),
        Calls("c7", "pagetree", {{"path", "b.html"}}), Result("c7", "pagetree", "新树")},
       {Calls("c1", "readnode", {{"path", "a.html"}, {"id", "3"}}), Result("c1", "readnode", staleNote("a.html", "<p>3</p>")),
        Calls("c2", "readnode", {{"path", "b.html"}, {"id", "4"}}), Result("c2", "readnode", staleNote("b.html", "<p>4</p>")),
        Calls("c3", "findline", {{"path", "c.html"}}), Result("c3", "findline", staleNote("c.html", "12: x")),
        Calls("c4", "replacetext", {{"path", "a.html"}}), Result("c4", "replacetext", "已替换"),
        Calls("c5", "pagetree", {{"path", "b.html"}}), Result("c5", "pagetree", staleNote("b.html", "树")),
        Calls("c6", "undoturn", Json::object()), Result("c6", "undoturn", "已撤销"),
        Calls("c7", "pagetree", {{"path", "b.html"}}), Result("c7", "pagetree", "新树")}},
      {"a failed write leaves locators unless the file landed",
       {Calls("c1", "readnode", {{"path", "a.html"}}), Result("c1", "readnode", "n"),
        Calls("c2", "readnode", {{"path", "b.html"}}), Result("c2", "readnode", "m"),
        Calls("c3", "replacetext", {{"path", "a.html"}}), Result("c3", "replacetext", "失败：没找到原文"),
        Calls("c4", "replacetext", {{"path", "b.html"}}), Result("c4", "replacetext", "失败：校验没过，文件已经落盘")},
       {Calls("c1", "readnode", {{"path", "a.html"}}), Result("c1", "readnode", "n"),
        Calls("c2", "readnode", {{"path", "b.html"}}), Result("c2", "readnode", staleNote("b.html", "m")),
        Calls("c3", "replacetext", {{"path", "a.html"}}), Result("c3", "replacetext", "失败：没找到原文"),
        Calls("c4", "replacetext", {{"path", "b.html"}}), Result("c4", "replacetext", "失败：校验没过，文件已经落盘")}},
      {"a write without a path may have changed any file",
       {Calls("c1", "findnode", {{"path", "a.html"}}), Result("c1", "findnode", "n"),
        Calls("c2", "writefile", Json::object()), Result("c2", "writefile", "已写入")},
       {Calls("c1", "findnode", {{"path", "a.html"}}), Result("c1", "findnode", staleNote("a.html", "n")),
        Calls("c2", "writefile", Json::object()), Result("c2", "writefile", "已写入")}},
      {"landed write bodies become notes, sorted keys, no _saved",
       {Calls("c1", "writefile", {{"path", "a.html"}, {"content", body}, {"_saved", "1"}, {"mode", "w"}}),
        Result("c1", "writefile", "已写入 a.html"),
        Calls("c2", "writedraft", {{"path", "b.md"}, {"content", Han(400)}}), Result("c2", "writedraft", "草稿已存"),
        Calls("c3", "savepage", {{"content", Ascii(399)}}), Result("c3", "savepage", "已保存")},
       {CallsRaw("c1", "writefile",
                 core::json::write(Json{{"content", writeNote("writefile", 3000, " HTML")}, {"mode", "w"}, {"path", "a.html"}})),
        Result("c1", "writefile", "已写入 a.html"),
        CallsRaw("c2", "writedraft",
                 core::json::write(Json{{"content", writeNote("writedraft", 400, "文件正文")}, {"path", "b.md"}})),
        Result("c2", "writedraft", "草稿已存"),
        Calls("c3", "savepage", {{"content", Ascii(399)}}), Result("c3", "savepage", "已保存")}},
      {"failed writes keep their body, but replacenode does not; the latest good replacenode stays",
       {Calls("c1", "writefile", {{"path", "a.md"}, {"content", body}}), Result("c1", "writefile", "失败：没有权限"),
        Calls("c2", "savepage", {{"content", body}}), Result("c2", "savepage", "savepage 缺少必填参数 [uuid]"),
        Calls("c3", "replacenode", {{"path", "a.html"}, {"id", "1"}, {"html", body}}), Result("c3", "replacenode", "已替换"),
        Calls("c4", "replacenode", {{"path", "a.html"}, {"id", "2"}, {"html", body}}), Result("c4", "replacenode", "失败：坏"),
        Calls("c5", "replacenode", {{"path", "a.html"}, {"id", "3"}, {"html", body}}), Result("c5", "replacenode", "已替换"),
        Calls("c6", "replacenode", {{"path", "a.html"}, {"id", "4"}, {"html", body}}), Result("c6", "replacenode", "失败：坏")},
       {Calls("c1", "writefile", {{"path", "a.md"}, {"content", body}}), Result("c1", "writefile", "失败：没有权限"),
        Calls("c2", "savepage", {{"content", body}}), Result("c2", "savepage", "savepage 缺少必填参数 [uuid]"),
        CallsRaw("c3", "replacenode",
                 core::json::write(Json{{"html", "（已写入 3000 字" + kReplacenodeNote}, {"id", "1"}, {"path", "a.html"}})),
        Result("c3", "replacenode", "已替换"),
        CallsRaw("c4", "replacenode",
                 core::json::write(Json{{"html", "（已写入 3000 字" + kReplacenodeNote}, {"id", "2"}, {"path", "a.html"}})),
        Result("c4", "replacenode", "失败：坏"),
        Calls("c5", "replacenode", {{"path", "a.html"}, {"id", "3"}, {"html", body}}), Result("c5", "replacenode", "已替换"),
        CallsRaw("c6", "replacenode",
                 core::json::write(Json{{"html", "（已写入 3000 字" + kReplacenodeNote}, {"id", "4"}, {"path", "a.html"}})),
        Result("c6", "replacenode", "失败：坏")}},
      {"calls written as text repeat their ids (text_1 in every reply): each result goes with the call before it",
       {User("改"), Calls("text_1", "writefile", {{"path", "b.md"}, {"content", body}}),
        Result("text_1", "writefile", "已写入 b.md"), Calls("text_1", "readfile", {{"path", "a.md"}}),
        Result("text_1", "readfile", big), Calls("text_1", "readfile", {{"path", "a.md"}}),
        Result("text_1", "readfile", big)},
       {User("改"),
        CallsRaw("text_1", "writefile",
                 core::json::write(Json{{"content", writeNote("writefile", 3000, "文件正文")}, {"path", "b.md"}})),
        Result("text_1", "writefile", "已写入 b.md"), Calls("text_1", "readfile", {{"path", "a.md"}}),
        Result("text_1", "readfile", readNote("a.md", 5000, "之后已重新读取")),
        Calls("text_1", "readfile", {{"path", "a.md"}}), Result("text_1", "readfile", big)}},
      {"an unanswered call, unreadable arguments and strays are left alone",
       {Result("c0", "readfile", big), CallsRaw("c1", "writefile", "not json at all " + body),
        Result("c1", "writefile", "已写入"), Calls("c2", "writefile", {{"path", "a.md"}, {"content", body}})},
       {Result("c0", "readfile", big), CallsRaw("c1", "writefile", "not json at all " + body),
        Result("c1", "writefile", "已写入"), Calls("c2", "writefile", {{"path", "a.md"}, {"content", body}})}},
  };
  // Ids do not identify a call across the whole list: calls written as text reuse text_1 in every
  // reply. A result belongs to the nearest call before it, so matching by id alone would shorten
  // the wrong message in that row. A result with no call and arguments that are not JSON pass
  // through unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is taken first, so an edit made in place would show up in the comparison after the
    // call.
    std::vector<Message> before = c.in;
    std::vector<Message> got = compactHistory(c.in);
    EXPECT_EQ(c.in, before) << "the caller's list is untouched";
    // Stops the row here on a different length, because the loop below indexes want by the
    // position in got.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Content is compared on its own first so that a failure shows the differing text; the
      // whole-message check then covers the rest, such as the rewritten call arguments.
      EXPECT_EQ(got[i].content, c.want[i].content);
      EXPECT_EQ(got[i], c.want[i]);
    }
  }
}

// Calls that carry the arguments as the model client read them compact
// like the same calls read from their text; a call whose body compaction
// replaced no longer carries them, the others keep theirs.
TEST(CompactHistory, TakesTheArgumentsAsTheClientReadThem) {
  const std::string body = Ascii(3000);
  const std::vector<Message> plain = {
      Calls("c1", "readnode", {{"path", "a.html"}, {"id", "3"}}), Result("c1", "readnode", "<p>旧</p>"),
      Calls("c2", "writefile", {{"path", "a.html"}, {"content", body}}), Result("c2", "writefile", "已写入 a.html"),
      Calls("c3", "readfile", {}), Result("c3", "readfile", Ascii(500))};
  // A copy of plain that differs only in the parsed arguments set below, so a different outcome
  // can come only from them.
  std::vector<Message> read = plain;
  auto parsed = [](agentfw::Arguments args) { return std::make_shared<const agentfw::Arguments>(std::move(args)); };
  // The keys stand in another order than in the call's text; the result must not depend on that.
  read[0].toolCalls[0].parsedArguments = parsed({{"id", "3"}, {"path", "a.html"}});
  read[2].toolCalls[0].parsedArguments = parsed({{"content", body}, {"path", "a.html"}});
  // An empty argument list is attached on purpose: it is present but holds no path, and must give
  // the same outcome as the text.
  read[4].toolCalls[0].parsedArguments = parsed({});

  std::vector<Message> got = compactHistory(read);
  EXPECT_EQ(got, compactHistory(plain));
  ASSERT_EQ(got.size(), 6u);
  // The write in the second call landed on the same path after this readnode, so its node numbers
  // are out of date.
  EXPECT_EQ(got[1].content, staleNote("a.html", "<p>旧</p>"));
  EXPECT_EQ(got[2].toolCalls[0].arguments,
            R"({"content":")" + writeNote("writefile", 3000, " HTML") + R"(","path":"a.html"})");
  // The parsed copy still holds the full 3000 characters. Kept beside the shortened text, it would
  // carry the old body along and disagree with it.
  EXPECT_EQ(got[2].toolCalls[0].parsedArguments, nullptr);
  // This compares pointers, so a call that was not rewritten has to hand on the same object and
  // not a new copy.
  EXPECT_EQ(got[0].toolCalls[0].parsedArguments, read[0].toolCalls[0].parsedArguments);
}

// The word depends on the last extension of the trimmed path, in either case: " Pages/Index.HTM "
// counts as HTML, while "a.html.bak" is plain file text. An empty path counts as HTML too.
TEST(CompactHistory, BodyWord) {
  EXPECT_EQ(BodyWord(""), " HTML");
  EXPECT_EQ(BodyWord(" Pages/Index.HTM "), " HTML");
  EXPECT_EQ(BodyWord("a.html"), " HTML");
  EXPECT_EQ(BodyWord("notes.md"), "文件正文");
  EXPECT_EQ(BodyWord("a.html.bak"), "文件正文");
}

}  // namespace
}  // namespace tevako::kernel::guard
