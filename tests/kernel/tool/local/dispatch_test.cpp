/*
 * Drives the local tools by name through the fixture's call(), which wraps the arguments in a tool
 * call and hands it to Local() with env_. Results are then checked on three sides: the reply text
 * or refusal, the files under the temporary site folder, and the state left in env_, such as the
 * read counter, the read cache and the modification count. Many tests are one ordered story,
 * because later calls depend on files, counters or remembered paths left by earlier ones. Clearing
 * env_.Dir midway takes the site away from the tools while the files stay on disk, so the refusal
 * that follows comes from the missing folder setting.
 */
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/policy/reject.h"
#include "kernel/work/workspace.h"
#include "ops/list_steps.h"
#include "kernel/tool/experience_rows.h"
#include "local_fixture.h"

namespace tevako::kernel::tool::local {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Joins n copies of s. The sizes in the tests are counts of characters, not bytes: repeat("文",
// 8000) is 8000 characters although it takes 24000 bytes in UTF-8. An n of zero or less gives an
// empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class LocalDispatch : public LocalFixture {};

// Pins the order of the checks: unknown name, placeholder argument, missing argument, then missing
// site folder. Each call would also fail a later check or is paired with one that does, so
// swapping two checks changes a message here.
TEST_F(LocalDispatch, RefusalsComeInOrder) {
  EXPECT_THAT(call("nosuch", {}), HasMessage("没有这项本地功能：nosuch"));
  // Names are matched with their case, so ReadFile is unknown although readfile exists.
  EXPECT_THAT(call("ReadFile", {{"path", "a.md"}}), HasMessage("没有这项本地功能：ReadFile"));
  // The placeholder refusal comes before anything else.
  EXPECT_THAT(call("writefile", {{"path", "a.md"}, {"_omit", "占位"}}), HasMessage(HasSubstr("瘦身占位 _omit")));

  // A folder setting of blanks only counts as no site folder, just like an empty one.
  env_.Dir = "  ";
  // Blank arguments are refused before the missing site folder is told.
  EXPECT_THAT(call("readfile", {{"path", " "}}), HasMessage(HasSubstr("readfile 缺少 path")));
  // The unexpected argument "other" causes no refusal of its own; the call gets as far as the
  // missing folder.
  EXPECT_THAT(call("readfile", {{"path", "a.md"}, {"other", "dropped"}}), HasMessage("没有站点目录"));
  EXPECT_THAT(call("grep", {{"q", "x"}, {"path", "网页"}}), HasMessage("没有站点目录"));
  // readartifact needs no store: its own refusal, not the missing site.
  EXPECT_THAT(call("readartifact", {{"path", "网页/a.html"}}), HasMessage(::testing::Not("没有站点目录")));
  // Nor does the portrait.
  EXPECT_THAT(call("readportrait", {}), IsOk());
  EXPECT_THAT(call("renamefile", {{"path", "a.md"}, {"name", "b.md"}}), HasMessage("没有站点目录"));
}

TEST_F(LocalDispatch, ListToolsLoadsForTheLocalExecutorWithoutAStore) {
  env_.Dir = "";
  auto reply = call("listtools", {{"group", "file-manage"}});
  ASSERT_THAT(reply, IsOk());
  EXPECT_THAT(*reply, StartsWith("已加载能力 file-manage（文件管理），下一步可直接调用：\n"));
  EXPECT_TRUE(env_.CapLoaded.contains("file-manage"));
  // The back-office capabilities are another executor's.
  reply = call("listtools", {{"keyword", "收费项"}});
  ASSERT_THAT(reply, IsOk());
  // The reply is a success that carries JSON, not an error: the caller reads the needed capability
  // from "needs" instead of treating the call as failed.
  EXPECT_THAT(*reply, StartsWith(R"({"needs":["quoteitem"],"reason":"need_capability")"));
}

// The two successful calls show that the tool works on an opened store. The same source is then
// used without a site folder, so the refusal can only concern the folder and not a missing file.
TEST_F(LocalDispatch, DataToolsGetTheOpenedStoreOrTheOpenError) {
  put("草稿/t.csv", "a,b\n1,2\n");
  ASSERT_THAT(call("exportfile", {{"src", "草稿/t.csv"}, {"dest", "草稿/c.csv"}, {"as", "copy"}}), IsOk());
  EXPECT_EQ(tmp_.read("site/草稿/c.csv"), "a,b\n1,2\n");
  ASSERT_THAT(call("datapipe", {{"src", "草稿/t.csv"}, {"as", "csv"}, {"dest", "草稿/p.csv"}}), IsOk());
  // Reading the CSV and writing it out again as CSV must give the same text, including the final
  // line break.
  EXPECT_EQ(tmp_.read("site/草稿/p.csv"), "a,b\n1,2\n");

  env_.Dir = "";
  EXPECT_THAT(call("exportfile", {{"src", "草稿/t.csv"}, {"dest", "草稿/d.csv"}}), HasMessage("没有站点目录"));
  EXPECT_THAT(call("datapipe", {{"src", "草稿/t.csv"}, {"dest", "草稿/q.csv"}}), HasMessage("没有站点目录"));
}

// Walks the size limits from both sides. A text file of 8000 characters comes back whole and one
// of 8001 becomes a file card; a page of 30000 characters still gets a card, while a larger one
// gets only a pointer to other tools.
TEST_F(LocalDispatch, ReadFileWholeCardAndPointers) {
  put("文档/empty.md", "");
  put("草稿/a.md", "# 标题\n正文");
  put("文档/8000.txt", repeat("文", 8000));
  put("文档/8001.txt", repeat("文", 8001));
  // The tags count towards the size: 30001 characters plus 3 for the opening tag and 4 for the
  // closing one make the 30008 in the expected reply.
  put("网页/big.html", "<p>" + repeat("字", 30001) + "</p>");
  put("网页/30000.html", repeat("字", 30000));
  put("文档/README", "plain");

  EXPECT_EQ(*call("readfile", {{"path", "文档/empty.md"}}), "已读取 文档/empty.md，共 0 字。文件是空的，没有正文。");
  // "--" in a path stands for a folder separator, so this opens 草稿/a.md. The 7 characters are 4
  // for the heading, 1 for the line break and 2 for the body.
  auto dash = call("readfile", {{"path", "草稿--a.md"}});
  ASSERT_THAT(dash, IsOk());
  EXPECT_EQ(*dash, "已读取 草稿/a.md，共 7 字\n# 标题\n正文");
  // The cache key is the resolved path, not the spelling with "--", so both spellings share one
  // entry.
  EXPECT_EQ(env_.ReadCache["草稿/a.md"], "# 标题\n正文");
  EXPECT_EQ(*call("readfile", {{"path", "文档/8000.txt"}}), "已读取 文档/8000.txt，共 8000 字\n" + repeat("文", 8000));
  EXPECT_THAT(*call("readfile", {{"path", "文档/8001.txt"}}), StartsWith("文件卡 文档/8001.txt\n"));
  EXPECT_THAT(*call("readfile", {{"path", "网页/30000.html"}}), StartsWith("文件卡 网页/30000.html\n"));
  EXPECT_EQ(*call("readfile", {{"path", "网页/big.html"}}),
            "已读取 网页/big.html，共 30008 字。readfile 不给大页全文，这次没有正文。请改用 readhtml 或 readlines，"
            "start=1。不要 writefile 整页。");
  // A name without an extension is read as text, whereas the .pdf below is refused by its type.
  EXPECT_EQ(*call("readfile", {{"path", "文档/README"}}), "已读取 文档/README，共 5 字\nplain");
  EXPECT_THAT(call("readfile", {{"path", "文档/a.pdf"}}), HasMessage("只能读取文本和图片"));
  // A file answered with a card has not been shown in full, so its text must not enter the read
  // cache.
  EXPECT_EQ(env_.ReadCache.count("文档/8001.txt"), 0u);
}

// Long inline images are never handed out as source text. A page is turned away with a pointer to
// readhtml, while a Markdown file comes back as a reading copy with a placeholder and a warning
// not to write it back, since that would lose the image.
TEST_F(LocalDispatch, ReadFileReadingCopies) {
  // The image tag is 32 characters, 3000 of data and 2 to close, so 3034. The page adds 26 around
  // it for 3060, and the Markdown file adds 3 in front for 3037.
  const std::string img = "<img src=\"data:image/png;base64," + std::string(3000, 'A') + "\">";
  put("网页/inline.html", "<html><body>" + img + "</body></html>");
  put("文档/inline.md", "说明\n" + img);
  EXPECT_EQ(*call("readfile", {{"path", "网页/inline.html"}}),
            "已读取 网页/inline.html，共 3060 字。readfile 会把超长样式或内联图换成占位，不能当原文。请改用 readhtml，"
            "start=1。");
  auto md = call("readfile", {{"path", "文档/inline.md"}});
  ASSERT_THAT(md, IsOk());
  EXPECT_THAT(*md, StartsWith("已读取 文档/inline.md，共 3037 字。内联图或超长脚本已换成占位，这是阅读稿，禁止把本结果 "
                              "writefile 覆盖原页；改一段用 replacetext\n"));
  EXPECT_THAT(*md, HasSubstr("说明"));
  EXPECT_THAT(*md, ::testing::Not(HasSubstr(std::string(3000, 'A'))));
}

TEST_F(LocalDispatch, ReadFileHeldMissingImagesAndTheWorkList) {
  // The file is never created on disk, so the reply proves that the held list is consulted before
  // the file is looked up. Such an answer costs no read.
  env_.Held["文档/held.md"] = "x";
  EXPECT_EQ(*call("readfile", {{"path", "文档/held.md"}}),
            "此文件上一轮已读过，全文在你的提示词里。不要再读。改其中一段用 replacetext 或 replaceall。");
  EXPECT_EQ(env_.Reads, 0);

  // Arming comes after the held read, so the single verify hit below belongs to the read of the
  // missing file: learning that a file is gone counts as verifying.
  arm();
  EXPECT_EQ(*call("readfile", {{"path", "文档/gone.md"}}),
            "文件已经不在：文档/gone.md。站点里也没有同名文件。不要再 readfile 这条路径，请用当前还在的附件或物料里的图。");
  EXPECT_EQ(env_.WorkProof.VerifyHits, 1);

  // The explicit length of 8 takes exactly the PNG signature bytes. With the two that follow, the
  // reply counts 10, in bytes rather than characters.
  put("物料/图片/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "12");
  EXPECT_EQ(*call("readfile", {{"path", "物料/图片/logo.png"}}),
            "已读取图片 物料/图片/logo.png，共 10 字节。画面会随本轮请求附上，请直接看图，不要说看不到");
  // The extension alone does not make an image; the content is checked, and a web page saved as
  // .png is refused.
  put("物料/fake.png", "<!DOCTYPE html><html></html>");
  EXPECT_THAT(call("readfile", {{"path", "物料/fake.png"}}),
              HasMessage("物料/fake.png 不是图片（文件内容是网页）。请重新粘贴或导入，不要把网页当图读"));

  // Without a dialogue state the old list path is read like any other file. Once the state names a
  // work, the same path is redirected to the list in that work's folder, and the reply names both
  // paths.
  put("待办任务/清单.md", "旧清单");
  EXPECT_EQ(*call("readfile", {{"path", "待办任务/清单.md"}}), "已读取 待办任务/清单.md，共 3 字\n旧清单");
  dialogue::State state;
  state.WorkID = "w-1";
  // env_ keeps a plain pointer to this local variable, so no tool may be called after the test
  // body ends.
  env_.State = &state;
  const std::string list = work::WorkRoot("w-1") + "/清单.md";
  put(list, "- [ ] t1");
  EXPECT_EQ(*call("readfile", {{"path", "待办任务/清单.md"}}),
            "已读取 " + list + "（待办任务/清单.md 已停用），共 8 字\n- [ ] t1");
}

// With a limit of 2, a.md takes the first read and the missing none.md the second. The third
// distinct file is refused, and the refusal itself leaves the counter at 2.
TEST_F(LocalDispatch, ReadBudgetCountsDistinctReads) {
  env_.ReadLimit = 2;
  put("文档/a.md", "a\nb");
  put("文档/b.md", "b");
  put("文档/c.md", "c");
  EXPECT_THAT(call("readfile", {{"path", "文档/a.md"}}), IsOk());
  // A missing file costs a read before the loader fails.
  EXPECT_THAT(call("readlines", {{"path", "文档/none.md"}, {"start", "1"}}),
              HasMessage(StartsWith("读不到 文档/none.md：")));
  EXPECT_EQ(env_.Reads, 2);
  // grep and findtext never count; rereads are free.
  EXPECT_THAT(call("grep", {{"q", "b"}, {"path", "文档"}}), IsOk());
  // Searching c.md does not mark it as read, which is why readfile on it is still refused below.
  EXPECT_THAT(call("findtext", {{"old", "b"}, {"path", "文档/c.md"}}), IsOk());
  // The file was read by readfile and is now read by readlines: what counts is the file, not the
  // tool.
  EXPECT_THAT(call("readlines", {{"path", "文档/a.md"}, {"start", "2"}}), IsOk());
  auto refused = call("readfile", {{"path", "文档/c.md"}});
  EXPECT_THAT(refused, HasMessage(HasSubstr("本次最多读取 2 个不同文件")));
  // The rule name identifies the refusal independently of its wording, which the line above checks
  // separately.
  EXPECT_EQ(policy::RuleOf(refused.error()), "read_limit");
  EXPECT_EQ(env_.Reads, 2);
}

TEST_F(LocalDispatch, ReadLines) {
  put("文档/n.md", "l1\nl2\nl3\nl4\nl5\nl6");
  put("网页/p.html", "<p>1</p>\n<p>2</p>");
  EXPECT_EQ(*call("readlines", {{"path", "文档--n.md"}, {"start", "5"}}),
            "文档/n.md 共 6 行。本次第 5–5 行\n5|l5\n本片已完整。下一片 readlines，start=6");
  EXPECT_EQ(*call("readlines", {{"path", "网页/p.html"}, {"start", "1"}, {"end", "1"}}),
            "网页/p.html 共 2 行。本次第 1–1 行\n1|<p>1</p>\n本片已完整。下一片 readhtml，start=2");
  EXPECT_THAT(call("readlines", {{"path", "物料/a.png"}, {"start", "1"}}),
              HasMessage("按行工具只用于文本文件：物料/a.png"));
  EXPECT_THAT(call("readlines", {{"path", "文档/n.md"}}), HasMessage(HasSubstr("readlines 缺少 start")));
}

TEST_F(LocalDispatch, ReadsStayInsideTheSite) {
  tmp_.write("outside/secret.md", "secret");
  // The parent folder has to exist before links can be made inside it.
  fs::create_directories(site_ / "文档");
  fs::create_directory_symlink(tmp_.path() / "outside", site_ / "文档" / "out");
  fs::create_symlink(tmp_.path() / "outside" / "secret.md", site_ / "文档" / "s.md");
  // Three ways out of the site: a linked folder, a linked file and a climb with "..". The target
  // exists each time, yet readfile answers as if it were gone and readlines fails, so neither
  // reveals the content.
  for (const char* path : {"文档/out/secret.md", "文档/s.md", "../outside/secret.md"}) {
    SCOPED_TRACE(path);
    auto r = call("readfile", {{"path", path}});
    ASSERT_THAT(r, IsOk());
    EXPECT_THAT(*r, StartsWith("文件已经不在："));
    EXPECT_THAT(call("readlines", {{"path", path}, {"start", "1"}}), HasMessage(StartsWith("读不到 ")));
  }
}

TEST_F(LocalDispatch, SiteMapOfAnEmptySite) {
  EXPECT_EQ(*call("sitemap", {}), "网页\n（没有页面）\n\n草稿\n（没有页面）\n\n文档\n（没有文件）");
}

TEST_F(LocalDispatch, SiteMapListsFilesWithoutFolderLines) {
  put("网页/sub/inner.html", "<html><head><title>内页</title></head><body><p>x</p></body></html>");
  put("网页/top.html", "<html><body><p>y</p></body></html>");
  put("文档/说明.md", "doc");
  auto map = call("sitemap", {});
  ASSERT_THAT(map, IsOk());
  EXPECT_THAT(*map, HasSubstr("  本地路径：网页/sub/inner.html"));
  // Compares positions in the text: the page in the subfolder is listed before the one directly
  // under 网页.
  EXPECT_LT(map->find("网页/sub/inner.html"), map->find("网页/top.html"));
  EXPECT_THAT(*map, HasSubstr("文档\n- 说明.md  本地路径：文档/说明.md"));
  EXPECT_THAT(*map, HasSubstr("草稿\n（没有页面）\n\n文档"));
  EXPECT_THAT(*map, ::testing::Not(HasSubstr("站点路径")));
}

TEST_F(LocalDispatch, MakeDir) {
  arm();
  EXPECT_EQ(*call("mkdir", {{"parent", "草稿"}, {"name", "a"}}), "已新建目录 草稿/a");
  // Making an existing folder is a success with another message, not an error, and it is left out
  // of the changed list checked below: three successful calls, two entries.
  EXPECT_EQ(*call("mkdir", {{"parent", "草稿"}, {"name", "a"}}), "目录已存在，未新建：草稿/a");
  EXPECT_TRUE(fs::is_directory(site_ / "草稿" / "a"));
  // Without a parent, the name may itself carry the path, here in the "--" spelling.
  EXPECT_EQ(*call("mkdir", {{"name", "草稿--活动"}}), "已新建目录 草稿/活动");
  EXPECT_TRUE(fs::is_directory(site_ / "草稿" / "活动"));
  EXPECT_EQ(env_.WorkProof.Changed, (std::vector<std::string>{"草稿/a", "草稿/活动"}));
  EXPECT_THAT(call("mkdir", {{"parent", "草稿"}, {"name", " "}}), HasMessage(HasSubstr("mkdir 缺少 name")));
  EXPECT_THAT(call("mkdir", {{"parent", "../x"}, {"name", "a"}}), HasMessage(HasSubstr("不能读写当前站点以外的路径")));
}

// Follows the tags from env_ into the step log. The turn id selects the run, session and work ids
// come from the dialogue state, and the item id is the "t1" set by arm().
TEST_F(LocalDispatch, StoreCarriesTheTags) {
  dialogue::State state;
  state.SessionID = "sess-1";
  state.WorkID = "w-100";
  env_.State = &state;
  env_.TurnID = "run-7";
  arm();
  ASSERT_THAT(call("mkdir", {{"parent", "文档"}, {"name", "新"}}), IsOk());
  auto steps = ops::ListRunSteps(env_.Dir, "run-7");
  ASSERT_THAT(steps, IsOk());
  // Must stop the test when the list is empty, because back() on an empty vector is undefined.
  ASSERT_FALSE(steps->empty());
  const ops::Step& last = steps->back();
  EXPECT_EQ(last.Resource, "文档/新");
  EXPECT_EQ(last.SessionID, "sess-1");
  EXPECT_EQ(last.WorkID, "w-100");
  EXPECT_EQ(last.ItemID, "t1");
}

TEST_F(LocalDispatch, WritesLeaveProgramFoldersAlone) {
  EXPECT_THAT(call("mkdir", {{"parent", "ops"}, {"name", "x"}}), HasMessage(HasSubstr("程序自用")));
  // The check works on the joined path: an empty parent means the site root, so the name alone
  // leads to the program folder.
  EXPECT_THAT(call("mkdir", {{"parent", ""}, {"name", "cache"}}), HasMessage(HasSubstr("程序自用")));
  EXPECT_FALSE(fs::exists(site_ / "ops" / "x"));
  // A link inside the site that leads to a program folder is the same
  // folder by another name.
  fs::create_directories(site_ / "logo");
  fs::create_directory_symlink(site_ / "logo", site_ / "草稿" / "标志");
  EXPECT_THAT(call("mkdir", {{"parent", "草稿/标志"}, {"name", "x"}}), HasMessage(HasSubstr("程序自用")));
  EXPECT_FALSE(fs::exists(site_ / "logo" / "x"));
  EXPECT_EQ(*call("mkdir", {{"parent", "工件"}, {"name", "结果"}}), "已新建目录 工件/结果");

  // Covers a file in a program folder, a side file of the database, a hidden page record, and a
  // program folder reached through the link made above.
  for (const char* path : {"ops/a.md", "site.db-wal", "网页/.a.html.page.json", "草稿/标志/a.md"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(call("writefile", {{"path", path}, {"content", "x"}}), HasMessage(HasSubstr("程序自用")));
  }
  EXPECT_FALSE(fs::exists(site_ / "logo" / "a.md"));
  // The store may keep a file of this name for itself, so its existence proves nothing. Only the
  // content "x" would show that the refused write got through; the file is read only if it exists.
  EXPECT_FALSE(fs::exists(site_ / "site.db-wal") && tmp_.read("site/site.db-wal") == "x");
  EXPECT_THAT(call("writefile", {{"path", "工件/a.md"}, {"content", "结果"}}), IsOk());
  EXPECT_EQ(tmp_.read("site/工件/a.md"), "结果");
}

TEST_F(LocalDispatch, WriteToolsAreWired) {
  ASSERT_THAT(call("writefile", {{"path", "草稿--b.md"}, {"content", "甲乙丙"}}), IsOk());
  EXPECT_EQ(tmp_.read("site/草稿/b.md"), "甲乙丙");
  // An empty new text deletes the old one.
  ASSERT_THAT(call("replacetext", {{"path", "草稿/b.md"}, {"old", "乙"}, {"next", ""}}), IsOk());
  EXPECT_EQ(tmp_.read("site/草稿/b.md"), "甲丙");
  // A blank old text counts as missing, although an empty next is accepted above: searching for
  // nothing has no meaning, replacing with nothing does.
  EXPECT_THAT(call("replacetext", {{"path", "草稿/b.md"}, {"old", " "}, {"next", "x"}}),
              HasMessage(HasSubstr("replacetext 缺少 old")));
  // A node edit without path and id acts on the page and node looked at last.
  env_.LastPagePath = "网页/none.html";
  env_.LastNodeID = "n3";
  // The page does not exist, so the call must fail. The message naming it shows that the
  // remembered path was used, and the absence of 缺少 shows that the argument check was passed.
  EXPECT_THAT(call("deletenode", {}), HasMessage(::testing::AllOf(HasSubstr("网页/none.html"),
                                                                  ::testing::Not(HasSubstr("缺少")))));
}

TEST_F(LocalDispatch, UndoTurnTakesBackTheTurnsWrites) {
  env_.TurnID = "run-1766032800000000000";
  put("草稿/u.md", "旧");
  ASSERT_THAT(call("writefile", {{"path", "草稿/u.md"}, {"content", "新"}}), IsOk());
  // Undoing is itself a modification, so the count rises by one from this snapshot instead of
  // falling back.
  const int modified = env_.ModifiedCount;
  auto reply = call("undoturn", {});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(*reply, "已成功撤销上一轮改动（run-1766032800000000000）。已撤回 1 处本地文件");
  EXPECT_EQ(tmp_.read("site/草稿/u.md"), "旧");
  EXPECT_EQ(env_.ModifiedCount, modified + 1);
  // A blank item is treated as not given. The first undo already took back the only write, so
  // there is nothing left, and that is a normal reply rather than an error.
  reply = call("undoturn", {{"item", " "}});
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(*reply, "上一轮没有进行任何文件修改，无需撤销。");

  // call() always passes env_, so the case without a session has to go to Local() directly with a
  // null pointer.
  llm::ToolCall c;
  c.Name = "undoturn";
  EXPECT_THAT(Local(nullptr, c), HasMessage("没有会话，不能撤销"));
  env_.Dir = "";
  EXPECT_THAT(call("undoturn", {}), HasMessage("撤销改动失败：没有站点目录"));
}

// Each of the three calls ends in a refusal, so no script is expected to run: first for the blank
// script, then for the forbidden command, last for the missing site folder.
TEST_F(LocalDispatch, RunpsGoesToTheScriptRunner) {
  EXPECT_THAT(call("runps", {{"script", "  "}}), HasMessage(HasSubstr("runps 缺少 script")));
  EXPECT_THAT(call("runps", {{"script", "Remove-Item a.txt"}}),
              HasMessage("禁止 Remove-Item；删站点文件用 deletefile。改用不在禁令里的命令，文件只用相对路径；删文件用 deletefile"));
  env_.Dir = "";
  EXPECT_THAT(call("runps", {{"script", "Write-Output 1"}}), HasMessage("没有站点目录"));
}

TEST_F(LocalDispatch, FileOperationsAreWired) {
  dialogue::State state;
  env_.State = &state;
  env_.TurnID = "run-7";
  // An empty Status means success, so this hook grants each deletion it is asked about.
  env_.AllowDelete = [](const core::Context&, std::string_view) -> core::Status { return {}; };
  put("草稿/a.md", "a");
  // The test holds its own store on the same folder to plant records and to see what the tools
  // changed; it is closed at the end.
  auto store = localfs::OpenDir(env_.Dir);
  ASSERT_THAT(store, IsOk());
  // An experience that names the file as the model spells it: the stale
  // marks reach it through the spelling, not only through the resolved path.
  addExperience(*store, "按拼写记的经验", "草稿--a.md");

  auto renamed = call("renamefile", {{"path", "草稿--a.md"}, {"name", "b.md"}});
  ASSERT_THAT(renamed, IsOk());
  EXPECT_EQ(*renamed, "已将 草稿/a.md 改名为 草稿/b.md");
  EXPECT_THAT(staleExperiences(*store), ::testing::ElementsAre("按拼写记的经验"));

  // Plants a chat record whose JSON holds 200 characters of content for the file. It is the source
  // that restorefile uses below, hence the 200 in its reply.
  ASSERT_THAT(store->AppendChat("agent", "2026-12-01 09:30", R"({"path":"草稿/b.md","content":")" + repeat("字", 200) + R"("})"),
              IsOk());
  EXPECT_THAT(call("deletefile", {{"path", "草稿/b.md"}}), IsOk());
  EXPECT_FALSE(fs::exists(site_ / "草稿/b.md"));
  // restorefile takes its path as written; the chat row names the file.
  auto restored = call("restorefile", {{"path", "草稿/b.md"}, {"version", "3"}});
  ASSERT_THAT(restored, IsOk());
  EXPECT_EQ(*restored, "已恢复 草稿/b.md（来源：历史对话第 1 条（2026-12-01 09:30），共 200 字）");
  // Rename, delete and restore each count as one modification.
  EXPECT_EQ(env_.ModifiedCount, 3);

  auto steps = ops::ListRunSteps(env_.Dir, "run-7");
  ASSERT_THAT(steps, IsOk());
  std::vector<std::string> fns;
  for (const ops::Step& s : *steps) fns.push_back(s.Fn + " " + s.Resource);
  // The log keeps the order of the calls. A rename is filed under the old path, and a restore
  // appears as "create", because the file was gone by then.
  EXPECT_THAT(fns, ::testing::ElementsAre("rename 草稿/a.md", "delete 草稿/b.md", "create 草稿/b.md"));
  (void)store->Close();
}

}  // namespace
}  // namespace tevako::kernel::tool::local
