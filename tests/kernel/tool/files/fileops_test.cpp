/*
 * Runs the rename, delete and restore tools against a real store in a temporary site folder and
 * checks the reply, the file on disk and the traces left in the Env together. A change that
 * succeeds must count as a modification and list its path as pending, and the tests of refusals
 * check that neither happens. Restoring walks through its sources in order: stored versions, then
 * the snapshot table, then the chat history. The last tests call the chat extraction directly,
 * without a store.
 */
#include "kernel/tool/files/fileops.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "core/text.h"
#include "kernel/tool/experience_rows.h"
#include "kernel/tool/files/files_fixture.h"
#include "ops/list_steps.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::files {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class FileOpsTest : public FilesTest {
 protected:
  // The path is put in the basis as well as in the text, and the text is what stale() hands back
  // for comparison.
  void experience(const std::string& path) { addExperience(store_, "改过 " + path, path); }
  std::vector<std::string> stale() { return staleExperiences(store_); }
  // Opens its own connection to the site's database beside the one the store holds, for rows that
  // the tests write with plain SQL.
  void sql(const std::string& statement) {
    auto db = core::sqlite::Db::open(std::filesystem::path(site_) / "site.db");
    ASSERT_THAT(db, IsOk());
    ASSERT_THAT(db->exec(statement), IsOk());
  }
  // Reads the run whose id the fixture gave to both the store and the Env, each step as its
  // function and resource.
  std::vector<std::string> stepsOfRun() {
    auto steps = ops::ListRunSteps(site_, "run-1");
    EXPECT_THAT(steps, IsOk());
    std::vector<std::string> out;
    for (const ops::Step& s : *steps) out.push_back(s.Fn + " " + s.Resource);
    return out;
  }
};

// ---- renamefile ----

TEST_F(FileOpsTest, RenameKeepsTheFolderAndRecordsTheChange) {
  // The second experience names another file and must stay fresh, which shows that only the
  // renamed path is marked stale.
  put("草稿/a.md", "a");
  experience("草稿/a.md");
  experience("草稿/other.md");
  env_.BrowseSeen["http://x"] = "seen";
  // The new name has no folder, so the file stays in the folder it was in. The reply uses the
  // plain spelling of the path and not the one with "./".
  auto r = renameFile(&env_, "草稿/a.md", "./草稿/a.md", "b.md", store_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已将 草稿/a.md 改名为 草稿/b.md");
  EXPECT_EQ(get("草稿/b.md"), "a");
  EXPECT_FALSE(has("草稿/a.md"));
  EXPECT_THAT(stale(), ElementsAre("改过 草稿/a.md"));
  // The new path is the pending one, while the experience above went stale under the old path.
  // Pages remembered as seen are forgotten, since the site has changed.
  EXPECT_THAT(env_.pendingPaths, ElementsAre("草稿/b.md"));
  EXPECT_EQ(env_.ModifiedCount, 1);
  EXPECT_THAT(env_.BrowseSeen, IsEmpty());
}

TEST_F(FileOpsTest, RenameNamesThePathTheStoreMade) {
  // The store keeps the entry in its folder and drops the "../": the reply
  // and the records name the file that exists, not the join of the name.
  put("草稿/a.md", "a");
  auto r = renameFile(&env_, "草稿/a.md", "草稿/a.md", "../b.md", store_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已将 草稿/a.md 改名为 草稿/b.md");
  EXPECT_EQ(get("草稿/b.md"), "a");
  EXPECT_FALSE(has("b.md"));
  EXPECT_THAT(env_.pendingPaths, ElementsAre("草稿/b.md"));
}

// Covers a missing source and the publish ban. The ban stops a rename inside 网页 but leaves drafts
// alone, so the single modification counted at the end belongs to the draft.
TEST_F(FileOpsTest, RenameRefusals) {
  put("网页/p.html", page("p"));
  put("草稿/d.html", page("d"));
  EXPECT_THAT(renameFile(&env_, "草稿/none.md", "草稿/none.md", "x.md", store_),
              HasMessage("没有这个文件，无法改名：草稿/none.md"));
  state_.Constraints.NoPublish = true;
  EXPECT_THAT(renameFile(&env_, "网页/p.html", "网页/p.html", "q.html", store_),
              HasMessage("被拒（no_publish）：当前会话已设定不要发布。禁止改名或移入网页目录。可以怎么做：只改草稿目录，或等用户明确允许发布"));
  EXPECT_TRUE(has("网页/p.html"));
  EXPECT_THAT(renameFile(&env_, "草稿/d.html", "草稿/d.html", "e.html", store_), IsOk()) << "drafts may be renamed";
  EXPECT_EQ(env_.ModifiedCount, 1);
}

// ---- deletefile ----

TEST_F(FileOpsTest, DeleteAsksDropsDocumentsFirstAndRecords) {
  put("文档/手册.md", "m");
  experience("文档/手册.md");
  std::vector<std::string> events;
  // Both hooks write to one list, so the order of consent and dropping can be checked as well as
  // the calls themselves.
  env_.AllowDelete = [&](const core::Context&, std::string_view risk) -> core::Status {
    events.push_back("ask " + std::string(risk));
    return {};
  };
  // Looks at the disk at the moment of the call: the knowledge entries must go while the document
  // still exists.
  env_.DropKnowledge = [&](const std::vector<std::string>& paths) {
    for (const auto& p : paths) events.push_back("drop " + p + (has(p) ? " present" : " gone"));
  };
  auto r = deleteFile(&env_, "文档/手册.md", "文档\\手册.md", store_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已删除 文档/手册.md");
  EXPECT_THAT(events, ElementsAre("ask 删除 文档/手册.md", "drop 文档/手册.md present"));
  EXPECT_FALSE(has("文档/手册.md"));
  EXPECT_THAT(stale(), ElementsAre("改过 文档/手册.md"));
  EXPECT_THAT(env_.pendingPaths, ElementsAre("文档/手册.md"));
  EXPECT_EQ(env_.ModifiedCount, 1);
  // The deletion is also recorded as a step of the run, under the path with forward slashes
  // although the call passed a backslash.
  EXPECT_THAT(stepsOfRun(), ElementsAre("delete 文档/手册.md"));
}

// Three refusals at different points: a missing path, a consent that fails and whose text becomes
// the answer, and a folder that the store itself protects. None of them may leave a count or a
// pending path.
TEST_F(FileOpsTest, DeleteRefusals) {
  put("草稿/a.md", "a");
  EXPECT_THAT(deleteFile(&env_, "草稿/none.md", "草稿/none.md", store_),
              HasMessage("没有这个文件或目录，无法删除：草稿/none.md"));
  env_.AllowDelete = [](const core::Context&, std::string_view) -> core::Status { return core::Error("已取消删除"); };
  int dropped = 0;
  env_.DropKnowledge = [&](const std::vector<std::string>&) { ++dropped; };
  EXPECT_THAT(deleteFile(&env_, "草稿/a.md", "草稿/a.md", store_), HasMessage("已取消删除"));
  EXPECT_TRUE(has("草稿/a.md"));
  // The store keeps the top folders whatever the consent says.
  env_.AllowDelete = [](const core::Context&, std::string_view) -> core::Status { return {}; };
  EXPECT_THAT(deleteFile(&env_, "网页", "网页", store_), HasMessage("invalid argument"));
  EXPECT_EQ(dropped, 0) << "nothing is dropped without consent, nor outside 文档";
  EXPECT_EQ(env_.ModifiedCount, 0);
  EXPECT_THAT(env_.pendingPaths, IsEmpty());
}

// ---- restorefile ----

class RestoreTest : public FileOpsTest {
 protected:
  // Versions 3, 4 and 5 of 草稿/v.md, holding "v3" … "v5"; the file holds "now".
  void versions() {
    // Deleting versions 1 and 2 leaves a gap at the start, so a version number cannot be mistaken
    // for a position in the list. The final put writes straight to disk, so "now" is not a
    // version.
    for (int i = 1; i <= 5; ++i) ASSERT_THAT(store_.CommitVersion("草稿/v.md", "v" + std::to_string(i)), IsOk());
    ASSERT_THAT(store_.DeleteVersion("草稿/v.md", 1), IsOk());
    ASSERT_THAT(store_.DeleteVersion("草稿/v.md", 2), IsOk());
    put("草稿/v.md", "now");
  }
};

TEST_F(RestoreTest, NewestOrChosenVersion) {
  versions();
  // An empty version argument means the newest, here 5.
  auto r = restoreFile(&env_, "草稿/v.md", "", store_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已恢复 草稿/v.md（来源：版本库第 5 版，共 2 字）");
  EXPECT_EQ(get("草稿/v.md"), "v5");
  // A leading plus sign is accepted, so this asks for version 3.
  ASSERT_THAT(restoreFile(&env_, "草稿/v.md", "+3", store_), IsOk());
  EXPECT_EQ(get("草稿/v.md"), "v3");
  // Two restores of one file count as two modifications, but its path is pending only once.
  EXPECT_THAT(env_.pendingPaths, ElementsAre("草稿/v.md"));
  EXPECT_EQ(env_.ModifiedCount, 2);
}

TEST_F(RestoreTest, VersionArgumentRefusals) {
  versions();
  struct Row {
    std::string version, message;
  };
  // The shared ending of the messages for arguments that do not read as a positive whole number.
  const std::string notPositive = "。调整：留空表示恢复到最近一版；或填具体版本号（从 FileVersions 列表里选）。";
  // The first row is a proper number whose version was deleted, so its message lists what is left,
  // newest first. The others fail as numbers: a leading space is not trimmed, and twenty nines are
  // too large for 64 bits and get the same message as text.
  const std::vector<Row> rows = {
      {"2", "校验未过：草稿/v.md 没有第 2 版（现有版本：[5 4 3]）。调整：从列出的版本号里选一个，或留空恢复最近一版。"},
      {"0", "校验未过：version 必须是正整数，收到「0」" + notPositive},
      {"-1", "校验未过：version 必须是正整数，收到「-1」" + notPositive},
      {" 2", "校验未过：version 必须是正整数，收到「 2」" + notPositive},
      {"3.0", "校验未过：version 必须是正整数，收到「3.0」" + notPositive},
      {"第3版", "校验未过：version 必须是正整数，收到「第3版」" + notPositive},
      {"99999999999999999999", "校验未过：version 必须是正整数，收到「99999999999999999999」" + notPositive},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    EXPECT_THAT(restoreFile(&env_, "草稿/v.md", row.version, store_), HasMessage(row.message));
  }
  EXPECT_EQ(get("草稿/v.md"), "now");
  EXPECT_EQ(env_.ModifiedCount, 0);
}

// Restoring does not rewind the version list: version 4's content is committed again as version 6.
// It is also logged as a step, which lets UndoLocal bring back "now" although that text was never
// a version.
TEST_F(RestoreTest, ARestoreIsAStepOfTheTurnAndCanBeUndone) {
  versions();
  ASSERT_THAT(restoreFile(&env_, "草稿/v.md", "4", store_), IsOk());
  EXPECT_EQ(get("草稿/v.md"), "v4");
  auto latest = store_.FileVersions("草稿/v.md");
  ASSERT_THAT(latest, IsOk());
  EXPECT_THAT(*latest, ElementsAre(6, 5, 4, 3)) << "the restored content is the newest version";
  auto steps = ops::ListRunSteps(site_, "run-1");
  ASSERT_THAT(steps, IsOk());
  ASSERT_EQ(steps->size(), 1u);
  std::vector<std::string> restored;
  ASSERT_THAT(store_.UndoLocal(*steps, restored), IsOk());
  EXPECT_EQ(get("草稿/v.md"), "now") << "the content before the restore comes back";
}

TEST_F(RestoreTest, SnapshotThenChatHistory) {
  put("草稿/s.md", "broken");
  // The store makes the legacy table on first use; an old site has rows in it.
  ASSERT_THAT(store_.EarliestPreContent("草稿/s.md"), IsOk());
  sql("INSERT INTO turn_snapshots(turn_id, resource, action, pre_content, post_content) "
      "VALUES ('t1', '草稿/s.md', 'write', 'original', 'x')");
  // Without versions the version argument is not looked at.
  auto r = restoreFile(&env_, "草稿/s.md", "7", store_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已恢复 草稿/s.md（来源：快照表里的改动前原文，共 8 字）");
  EXPECT_EQ(get("草稿/s.md"), "original");

  // 250 characters are enough to be taken for a file's content. The later message that names the
  // file is too short, and the last one does not name it, so entry 1 is the source. The reply
  // counts characters, not the 750 bytes.
  const std::string body = repeat("页", 250);
  ASSERT_THAT(store_.AppendChat("agent", "2026-12-01 09:30",
                                R"({"reply":"已写入 草稿/c.md","content":")" + body + R"("})"),
              IsOk());
  ASSERT_THAT(store_.AppendChat("user", "2026-12-01 09:31", "草稿/c.md 写得不错"), IsOk());
  ASSERT_THAT(store_.AppendChat("user", "2026-12-01 09:32", "别的事"), IsOk());
  r = restoreFile(&env_, "草稿/c.md", "", store_);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*r, "已恢复 草稿/c.md（来源：历史对话第 1 条（2026-12-01 09:30），共 250 字）");
  EXPECT_EQ(get("草稿/c.md"), body);
}

// A short chat remark that mentions the path is no source, so the tool refuses and must not create
// the file. A blank path gets its own message.
TEST_F(RestoreTest, NothingToRestoreFrom) {
  ASSERT_THAT(store_.AppendChat("user", "2026-12-01 09:31", "草稿/n.md 短短一句"), IsOk());
  EXPECT_THAT(restoreFile(&env_, "草稿/n.md", "", store_),
              HasMessage("校验未过：草稿/n.md 没有任何历史版本、快照和对话记录。调整：该文件从未被修改过或所有记录已丢失，无法自动恢复。请手动重建或用 undoturn 撤销本轮。"));
  EXPECT_THAT(restoreFile(&env_, " ", "", store_),
              HasMessage("校验未过：restorefile 缺少 path。调整：把要恢复的文件路径填进 path 再调用。"));
  EXPECT_FALSE(has("草稿/n.md"));
  EXPECT_EQ(env_.ModifiedCount, 0);
}

// The lock is on the folder, not the file, and still blocks the write. The version was found, so
// the error speaks of a failed write.
TEST_F(RestoreTest, AWriteThatFailsIsReported) {
  versions();
  ASSERT_THAT(store_.SetLock("草稿", true), IsOk());
  EXPECT_THAT(restoreFile(&env_, "草稿/v.md", "", store_), HasMessage(StartsWith("恢复 草稿/v.md 时写入失败：")));
  EXPECT_EQ(get("草稿/v.md"), "now");
  EXPECT_THAT(env_.pendingPaths, IsEmpty());
}

// ---- the chat history as a source ----

TEST(ExtractFileContentFromChat, Cases) {
  // The two lengths lie on either side of the shortest text accepted as file content.
  const std::string long250 = repeat("字", 250);
  const std::string short150 = repeat("短", 150);
  struct Row {
    std::string name, body, path;
    std::optional<std::string> want;
  };
  // Quoted values under keys such as content, body and text are tried first, then the plain text
  // after the mention, with line breaks and JSON punctuation stripped from its ends. In the escape
  // row the backslash pair is reduced before line breaks are read, so two backslashes and an n end
  // up as a line break.
  const std::vector<Row> rows = {
      {"a JSON value after the path", R"({"path":"草稿/a.md","content":")" + long250 + R"("})", "草稿/a.md", long250},
      {"the base name stands for the path", R"(写好了 a.md "body":")" + long250 + R"(")", "草稿/a.md", long250},
      {"a short value sends the search to the next key",
       R"(草稿/a.md "content":")" + short150 + R"(","text":")" + long250 + R"(")", "草稿/a.md", long250},
      {"escapes: quote, backslash, line break, tab, in this order",
       R"(草稿/a.md "content":")" + long250 + R"(\"q\" a\\b\n\t \\n")", "草稿/a.md",
       long250 + "\"q\" a\\b\n\t \n"},
      {"a value without its closing quote gives way to the fallback",
       "草稿/a.md\n\"content\":\"" + long250, "草稿/a.md", "content\":\"" + long250},
      {"the text after the mention", "草稿/a.md:\n\n" + long250 + "\"}]", "草稿/a.md", long250},
      {"too short after the mention", "草稿/a.md " + short150, "草稿/a.md", std::nullopt},
      {"a mention before the body is what counts", long250 + " 草稿/a.md", "草稿/a.md", std::nullopt},
      {"no mention", R"({"content":")" + long250 + R"("})", "草稿/a.md", std::nullopt},
      {"an empty body", "", "草稿/a.md", std::nullopt},
      {"an empty path", long250, "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(extractFileContentFromChat(row.body, row.path), row.want);
  }
}

TEST(ExtractFileContentFromChat, TheFallbackCutKeepsWholeCharacters) {
  // 50000 bytes end inside the 16667th three-byte character: the cut backs
  // off to the 16666 whole ones before it.
  const std::string body = "草稿/a.md " + repeat("字", 20000);
  auto got = extractFileContentFromChat(body, "草稿/a.md");
  ASSERT_TRUE(got.has_value());
  // 16666 characters of three bytes make 49998, two bytes short of the limit.
  EXPECT_EQ(*got, repeat("字", 16666));
  EXPECT_TRUE(core::text::validUtf8(*got));
}

}  // namespace
}  // namespace tevako::kernel::tool::files
