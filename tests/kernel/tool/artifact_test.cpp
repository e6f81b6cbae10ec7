/*
 * Saves, slims, reads and clears tool results under a temporary site folder, checking both the
 * replies and the files on disk. A save lands in 工件/, then chat or job, the work id, the item
 * folder, and a file name made of the cleaned tool name, a time stamp and a running number; reads
 * and clears then work on that same layout. Expected names spell out the running number, so
 * adding, dropping or reordering a save inside a test shifts each name after it. The work id and
 * the detached flag decide which folder is written, which may be read and which is cleared.
 */
#include "kernel/tool/artifact.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "site_fixture.h"

namespace tevako::kernel::tool {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class ArtifactTest : public SiteFixture {
 protected:
  // Points env_ at state_ again, so a test that has set env_.State to null can come back with one
  // call. Leaving out the second argument also turns the detached flag off.
  void work(const std::string& id, bool detached = false) {
    state_.WorkID = id;
    env_.State = &state_;
    env_.DetachSession = detached;
  }
  void site(const std::string& rel, const std::string& data) { tmp_.write("site/" + rel, data); }
  std::string siteFile(const std::string& rel) { return tmp_.read("site/" + rel); }
  // symlink_status looks at the link itself, so a link counts as present even when its target is
  // gone or lies outside the site.
  bool siteHas(const std::string& rel) { return fs::exists(fs::symlink_status(tmp_.path() / "site" / rel)); }
  // A failed save is reported here and gives "", so the caller's comparison of the path fails as
  // well instead of reading an empty result.
  std::string save(const std::string& name, const std::string& text) {
    auto r = SaveArtifact(&env_, name, text);
    EXPECT_THAT(r, IsOk());
    return r.ok() ? *r : "";
  }

  dialogue::State state_;
};

TEST_F(ArtifactTest, NameRule) {
  struct Row {
    std::string in, want;
  };
  // Outer spaces go first, then separators and wildcards become "_" one for one: the seven
  // characters left of the second row give seven underscores. Control characters, U+0085 included,
  // are dropped rather than replaced, and a name with nothing left becomes "x". A broken UTF-8
  // byte turns into U+FFFD, and ".." passes unchanged.
  const Row rows[] = {
      {"a/b:c", "a_b_c"},
      {" *?\"<>|\\ ", "_______"},
      {"\x01\x02\x7f", "x"},
      {"a\u0085b\tc", "abc"},
      {" 抓取 页面 ", "抓取 页面"},
      {"a\x80z", "a\uFFFDz"},
      {"..", ".."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(safeArtifactName(r.in), r.want);
  }
}

TEST_F(ArtifactTest, FoldersAndNames) {
  work("w-7");
  arm("t2");
  std::string p = save("a/b:c", "[1,2]");
  // 142530 is the clock's time and 000001 the six-digit running number. The text decides the
  // extension: an array or object gives .json, even with a space after it as in the fetchpage save
  // below, and other text gives .txt.
  EXPECT_EQ(p, "工件/chat/w-7/t2/a_b_c-142530000001.json");
  EXPECT_EQ(siteFile(p), "[1,2]");
  struct stat st {};
  ASSERT_EQ(::stat((tmp_.path() / "site" / p).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((tmp_.path() / "site/工件/chat/w-7/t2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A blank name falls back to "result", while one that only becomes empty by dropping control
  // characters is "x", as two lines down. The text itself is not trimmed.
  EXPECT_EQ(save("  ", " # x "), "工件/chat/w-7/t2/result-142530000002.txt");
  EXPECT_EQ(siteFile("工件/chat/w-7/t2/result-142530000002.txt"), " # x ");  // byte for byte
  EXPECT_EQ(save("\x01", ""), "工件/chat/w-7/t2/x-142530000003.txt");

  // With no item armed the folder is "turn", and the running number goes on across folders.
  env_.WorkProof = {};
  EXPECT_EQ(save("fetchpage", "{\"a\":1} "), "工件/chat/w-7/turn/fetchpage-142530000004.json");
  arm("..");  // an item id that would name the work folder's parent
  EXPECT_EQ(save("r", "x"), "工件/chat/w-7/_/r-142530000005.txt");

  // Without a state there is no work id, and w-session stands in for it.
  env_.State = nullptr;
  env_.WorkProof = {};
  EXPECT_EQ(save("r", "x"), "工件/chat/w-session/turn/r-142530000006.txt");
  work("j-3-0900", true);
  EXPECT_EQ(save("r", "x"), "工件/job/j-3-0900/turn/r-142530000007.txt");
  // A time job whose work is closed still writes where it may read.
  work("  ", true);
  std::string jobOwn = save("r", "own");
  EXPECT_EQ(jobOwn, "工件/job/w-session/turn/r-142530000008.txt");
  // The path a save returns must be accepted by a read from the same env, so both have to fall
  // back to w-session in the same way for a blank id.
  EXPECT_THAT(ReadArtifact(&env_, jobOwn), ::testing::Optional(std::string("own")));

  // The counter runs modulo a million.
  setArtifactSeqForTesting(999998);
  work("w-7");
  // From 999998 the next numbers are 999999, 000000 and 000001. Number 000001 was used before, but
  // in the t2 folder and under another name, so nothing is in its way here.
  EXPECT_EQ(save("r", "x"), "工件/chat/w-7/turn/r-142530999999.txt");
  EXPECT_EQ(save("r", "x"), "工件/chat/w-7/turn/r-142530000000.txt");
  EXPECT_EQ(save("r", "x"), "工件/chat/w-7/turn/r-142530000001.txt");
}

TEST_F(ArtifactTest, ANameInUseIsNeverReplaced) {
  work("w-7");
  // Number 1 is taken by a plain file and number 2 by a link to nothing, so the save has to move
  // on to number 3.
  site("工件/chat/w-7/turn/r-142530000001.txt", "older, still quoted");
  fs::create_symlink(tmp_.path() / "nowhere", tmp_.path() / "site/工件/chat/w-7/turn/r-142530000002.txt");
  EXPECT_EQ(save("r", "new"), "工件/chat/w-7/turn/r-142530000003.txt");
  EXPECT_EQ(siteFile("工件/chat/w-7/turn/r-142530000001.txt"), "older, still quoted");
  // A check that follows links would take the dangling one for a free name, and writing through it
  // would create this target.
  EXPECT_FALSE(fs::exists(tmp_.path() / "nowhere"));
  EXPECT_EQ(siteFile("工件/chat/w-7/turn/r-142530000003.txt"), "new");
}

TEST_F(ArtifactTest, SavesFromTwoThreadsGetDistinctFiles) {
  work("w-7");
  // The second Env has the same folder, state and clock, so the time stamp cannot tell the two
  // threads' files apart; only the running number can.
  Env other;
  other.Dir = env_.Dir;
  other.State = &state_;
  other.Now = &clock_;
  std::set<std::string> a, b;
  std::thread t([&] {
    for (int i = 0; i < 50; ++i) a.insert(*SaveArtifact(&other, "r", "b"));
  });
  for (int i = 0; i < 50; ++i) b.insert(*SaveArtifact(&env_, "r", "a"));
  // The thread fills a, so it must have ended before the sets are merged. One name handed out
  // twice would leave fewer than 100 entries.
  t.join();
  a.insert(b.begin(), b.end());
  EXPECT_EQ(a.size(), 100u);
}

TEST_F(ArtifactTest, SaveFailures) {
  // An Env without a folder and a null Env get the same error, not a crash.
  Env noSite;
  EXPECT_THAT(SaveArtifact(&noSite, "r", "x"), HasMessage("站点目录为空，无法落盘工件"));
  EXPECT_THAT(SaveArtifact(nullptr, "r", "x"), HasMessage("站点目录为空，无法落盘工件"));
  // The work folder leads out of the site: nothing is written there.
  fs::create_directories(tmp_.path() / "outside");
  fs::create_directories(tmp_.path() / "site/工件");
  fs::create_symlink(tmp_.path() / "outside", tmp_.path() / "site/工件/chat");
  EXPECT_THAT(SaveArtifact(&env_, "r", "x"), HasMessage(HasSubstr("不能读写当前站点以外的路径")));
  // The error alone would not show that the refusal came before the write, so the link's target is
  // checked too.
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "outside"));
}

TEST_F(ArtifactTest, SlimToolResult) {
  work("w-7");
  const std::string four(4000 * 3, 'a');
  // The limit counts characters, not bytes: 4000 of these take 12000 bytes in UTF-8 and still come
  // back whole, with only the outer white space removed.
  std::string exact;
  for (int i = 0; i < 4000; ++i) exact += "字";
  EXPECT_EQ(SlimToolResult(&env_, "r", "  " + exact + "\n"), exact);
  EXPECT_EQ(SlimToolResult(&env_, "r", " \n "), "");

  // One character more turns the result into a card that names the saved file. It has number
  // 000001, which shows that the two calls before saved nothing.
  std::string card = SlimToolResult(&env_, "fetchpage", exact + "多");
  EXPECT_THAT(card, StartsWith("文件卡 工件/chat/w-7/turn/fetchpage-142530000001.txt\n约 4001 字，1 行。"));
  EXPECT_THAT(card, EndsWith("（src 填本路径，dest 填目标，as 可空）。"));
  EXPECT_EQ(siteFile("工件/chat/w-7/turn/fetchpage-142530000001.txt"), exact + "多");

  // When the save fails the caller still gets a card, with an empty path and the reason at its
  // end, rather than an error.
  Env noSite;
  card = SlimToolResult(&noSite, "r", exact + "多");
  EXPECT_THAT(card, StartsWith("文件卡 \n约 4001 字"));
  EXPECT_THAT(card, EndsWith("\n约 4001 字，落盘失败：站点目录为空，无法落盘工件。不要把下面当原文去覆盖文件。"));
}

TEST_F(ArtifactTest, ReadRefusals) {
  // This file exists, so its refusal below comes from the path rule and not from a failed read.
  site("网页/a.html", "<p>secret</p>");
  struct Row {
    std::string path, err;
  };
  // The file: prefix is taken off before the other checks, so "file:" alone counts as empty. 工件
  // must be a whole folder name, which is why 工件x is refused. Two dots are refused anywhere after
  // that, even inside a file name such as a..b.txt.
  const Row rows[] = {
      {" ", "path 不能为空"},
      {"file:", "path 不能为空"},
      {"网页/a.html", "只能读取 工件/ 下的工件文件；「网页/a.html」这类站点文件用 readfile 读"},
      {"file:/etc/passwd", "只能读取 工件/ 下的工件文件；「/etc/passwd」这类站点文件用 readfile 读"},
      {"工件x/a.txt", "只能读取 工件/ 下的工件文件；「工件x/a.txt」这类站点文件用 readfile 读"},
      {"工件/chat/../../网页/a.html", "路径非法"},
      {"工件/a..b.txt", "路径非法"},
      {"工件/other/x/a.txt", "只能读本会话工件或工件顶层台账，不能读 工件/other/x/a.txt"},
      {"工件/job/j-1/t1/a.txt", "前台不能读定时工件 工件/job/j-1/t1/a.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_THAT(ReadArtifact(&env_, r.path), HasMessage(r.err));
  }
  Env noSite;
  EXPECT_THAT(ReadArtifact(&noSite, "工件/a.txt"), HasMessage("站点目录为空"));
}

TEST_F(ArtifactTest, ReadWholeOrAsCard) {
  work("w-7");
  // Reading allows 8000 characters, twice what a fresh result may keep: a.txt is exactly at the
  // limit and comes back whole, b.txt is one over and becomes a card.
  std::string eight(8000, 'a');
  site("工件/chat/w-7/t1/a.txt", eight);
  site("工件/chat/w-7/t1/b.txt", eight + "b");
  site("工件/台账.md", "top");
  EXPECT_THAT(ReadArtifact(&env_, " file:工件/chat/w-7/t1/a.txt "), ::testing::Optional(eight));
  EXPECT_THAT(ReadArtifact(&env_, "工件/台账.md"), ::testing::Optional(std::string("top")));
  // In a file that is not a context log the #2 selects nothing, but the card keeps it in the path.
  auto card = ReadArtifact(&env_, "工件/chat/w-7/t1/b.txt#2");
  ASSERT_THAT(card, IsOk());
  EXPECT_THAT(*card, StartsWith("文件卡 工件/chat/w-7/t1/b.txt#2\n约 8001 字，1 行。"));
  // An older path directly under 工件 is read from the current work folder.
  EXPECT_THAT(ReadArtifact(&env_, "工件/t1/a.txt"), ::testing::Optional(eight));
  EXPECT_THAT(ReadArtifact(&env_, "工件/t1/none.txt"), HasMessage(StartsWith("读工件失败：")));
  EXPECT_THAT(ReadArtifact(&env_, "工件/chat/w-7/t1/none.txt"), HasMessage(StartsWith("读工件失败：")));
  // A folder is reported as a failed read, just like a missing file.
  EXPECT_THAT(ReadArtifact(&env_, "工件/chat/w-7/t1"), HasMessage(StartsWith("读工件失败：")));
}

TEST_F(ArtifactTest, TimeJobsAndChatAreKeptApart) {
  site("工件/chat/w-7/t1/a.txt", "chat");
  site("工件/job/j-3-0900/t1/a.txt", "job");
  work("j-3-0900", true);
  EXPECT_THAT(ReadArtifact(&env_, "工件/chat/w-7/t1/a.txt"), HasMessage("定时任务不能读前台工件 工件/chat/w-7/t1/a.txt"));
  EXPECT_THAT(ReadArtifact(&env_, "工件/job/j-3-0900/t1/a.txt"), ::testing::Optional(std::string("job")));
  // The short path is completed with the caller's own side and work id, here job/j-3-0900, so it
  // finds "job" and not the chat file of the same name.
  EXPECT_THAT(ReadArtifact(&env_, "工件/t1/a.txt"), ::testing::Optional(std::string("job")));
  EXPECT_THAT(ReadArtifact(&env_, "工件/t1/b.txt"), HasMessage(StartsWith("读工件失败：")));
  // Another chat work list of the same kind may be read.
  work("w-9");
  EXPECT_THAT(ReadArtifact(&env_, "工件/chat/w-7/t1/a.txt"), ::testing::Optional(std::string("chat")));
}

TEST_F(ArtifactTest, ContextLogBySection) {
  work("w-7");
  // Cut at the --- lines this gives five sections, counted from 1: the head, run r1 with A, B, run
  // r2 with C, and D.
  const std::string log =
      "# 对话记录\n\nhead\n---\n<!-- run:r1 -->\nA\n---\nB\n---\n<!-- run:r2 -->\nC\n---\nD\n";
  site("工件/chat/w-7/t1/对话.md", log);
  const std::string p = "工件/chat/w-7/t1/对话.md";
  struct Row {
    std::string anchor, want;
  };
  // An anchor that is missing, not a number or below 1 means section 1, and one past the end means
  // the last, even with more digits than an integer holds. Spaces and text around the number are
  // ignored, so "# 2 ab" is section 2. The last section has no pointer to a next one.
  const Row rows[] = {
      {"", "# 对话记录\n\nhead\n下一段：" + p + "#2"},
      {"#0", "# 对话记录\n\nhead\n下一段：" + p + "#2"},
      {"#x", "# 对话记录\n\nhead\n下一段：" + p + "#2"},
      {"#-2", "# 对话记录\n\nhead\n下一段：" + p + "#2"},
      {"#3", "B\n下一段：" + p + "#4"},
      {"# 2 ab", "<!-- run:r1 -->\nA\n下一段：" + p + "#3"},
      {"#5", "D"},
      {"#99", "D"},
      {"#99999999999999999999", "D"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.anchor);
    EXPECT_THAT(ReadArtifact(&env_, p + r.anchor), ::testing::Optional(r.want));
  }

  // A section one character over 8000 is cut and says so, and the pointer to section 3 still
  // follows, so a reader can go on past it.
  std::string big(8001, 'z');
  site("工件/chat/w-7/t2/对话.md", "head\n---\n" + big + "\n---\ntail");
  EXPECT_THAT(ReadArtifact(&env_, "工件/chat/w-7/t2/对话.md#2"),
              ::testing::Optional(std::string(8000, 'z') + "…\n（本段已截断，文件仍在 工件/chat/w-7/t2/对话.md#2）\n下一段：" +
                                  "工件/chat/w-7/t2/对话.md#3"));
}

TEST_F(ArtifactTest, LinksOutOfTheSiteAreNeitherReadNorWalked) {
  work("w-7");
  tmp_.write("outside/secret.txt", "secret");
  tmp_.write("outside/spill/keep.txt", "k");
  site("工件/chat/w-7/t1/real.txt", "r");
  fs::create_symlink(tmp_.path() / "outside/secret.txt", tmp_.path() / "site/工件/chat/w-7/t1/leak.txt");
  fs::create_symlink(tmp_.path() / "outside", tmp_.path() / "site/工件/chat/w-7/t1/out");
  fs::create_symlink(tmp_.path() / "outside/spill", tmp_.path() / "site/工件/chat/w-7/t1/spill");

  auto leak = ReadArtifact(&env_, "工件/chat/w-7/t1/leak.txt");
  EXPECT_THAT(leak, HasMessage(StartsWith("读工件失败：")));
  EXPECT_THAT(leak, HasMessage(Not(HasSubstr("secret\n"))));
  EXPECT_THAT(ReadArtifact(&env_, "工件/chat/w-7/t1/out/secret.txt"), HasMessage(StartsWith("读工件失败：")));

  // The folder t1/spill is a link, and following it would delete keep.txt outside the site.
  ClearArtifacts(&env_);
  EXPECT_EQ(tmp_.read("outside/spill/keep.txt"), "k");
  EXPECT_TRUE(siteHas("工件/chat/w-7/t1/spill"));  // the link is left as it is
  EXPECT_TRUE(siteHas("工件/chat/w-7/t1/real.txt"));

  // The work folder itself a link out of the site: not walked either.
  fs::remove_all(tmp_.path() / "site/工件/chat/w-7");
  fs::create_symlink(tmp_.path() / "outside", tmp_.path() / "site/工件/chat/w-7");
  ClearArtifacts(&env_);
  EXPECT_EQ(tmp_.read("outside/spill/keep.txt"), "k");
}

TEST_F(ArtifactTest, ClearArtifactsRemovesOnlySpillFolders) {
  // Only a folder named exactly spill goes, with all that is in it. The spilled folder and the
  // plain file named spill are there to catch a looser match.
  site("工件/chat/w-7/t1/spill/a.txt", "a");
  site("工件/chat/w-7/t1/spill/deep/b.txt", "b");
  site("工件/chat/w-7/t1/keep.txt", "k");
  site("工件/chat/w-7/t2/spilled/c.txt", "c");
  site("工件/chat/w-7/t3/spill", "a file named spill");
  site("工件/chat/w-8/spill/d.txt", "d");
  site("工件/job/j-1/spill/e.txt", "e");

  // With a work id set, the clear stays inside that work folder, so w-8 keeps its spill folder.
  work("w-7");
  ClearArtifacts(&env_);
  EXPECT_FALSE(siteHas("工件/chat/w-7/t1/spill"));
  EXPECT_TRUE(siteHas("工件/chat/w-7/t1/keep.txt"));
  EXPECT_TRUE(siteHas("工件/chat/w-7/t2/spilled/c.txt"));
  EXPECT_TRUE(siteHas("工件/chat/w-7/t3/spill"));
  EXPECT_TRUE(siteHas("工件/chat/w-8/spill/d.txt"));

  site("工件/chat/w-7/t1/spill/a.txt", "a");
  // A blank id widens the clear to every work folder on the chat side, w-8 included, but not to
  // the job side. The detached flag below turns that round.
  work("");
  ClearArtifacts(&env_);
  EXPECT_FALSE(siteHas("工件/chat/w-7/t1/spill"));
  EXPECT_FALSE(siteHas("工件/chat/w-8/spill"));
  EXPECT_TRUE(siteHas("工件/job/j-1/spill/e.txt"));

  work("", true);
  ClearArtifacts(&env_);
  EXPECT_FALSE(siteHas("工件/job/j-1/spill"));
}

TEST_F(ArtifactTest, IDListArtifact) {
  work("w-7");
  // The heading counts the entries passed in, 3, while the blank one gets no line of its own and
  // u2 loses its spaces.
  auto p = WriteIDListArtifact(&env_, "refs-overflow", {"u1", " u2 ", ""});
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(*p, "工件/chat/w-7/turn/refs-overflow-142530000001.txt");
  EXPECT_EQ(siteFile(*p), "# refs-overflow\n# 共 3 条\nu1\nu2\n");
  // An empty list is no error: the path is empty and no file is made.
  EXPECT_THAT(WriteIDListArtifact(&env_, "x", {}), ::testing::Optional(std::string()));
  EXPECT_FALSE(siteHas("工件/chat/w-7/turn/x-142530000002.txt"));
  Env noSite;
  EXPECT_THAT(WriteIDListArtifact(&noSite, "x", {"a"}), HasMessage("站点目录为空，无法落盘工件"));
}

}  // namespace
}  // namespace tevako::kernel::tool
