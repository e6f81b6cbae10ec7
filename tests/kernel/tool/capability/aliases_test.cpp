/*
 * Follows a phrase from a semantic search hit to the candidate file that a person reads later.
 * noteSemanticHit stores it in env_.SemanticHits under the current item's id, as phrase,
 * capability, score and model joined by tabs; flushAliasCandidates then turns one item's entries
 * into lines of the file and drops them from the map. Most tests fill the map by hand, so that
 * field order is a contract between the two functions.
 */
#include "kernel/tool/capability/aliases.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "fixture.h"

namespace tevako::kernel::tool::capability {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Expected only at the top of a file the flush starts itself; a file that already has text does
// not get it again.
const char kHeader[] =
    "# 能力别名候选\n\n"
    "语义检索命中、且该项已做成的说法。确认无误后由开发加进 tool/capability 的别名表（apiCapAliases 或 "
    "localCapDefs），加进去后可删掉对应行。\n\n";

class AliasTest : public SiteWorkTest {
 protected:
  // Each written line ends with the date, so clock and zone are both fixed to make it 2026-12-18.
  // The zone is set outside the fixture, and the destructor has to put it back for later tests.
  AliasTest() : clock_(*core::parseRFC3339("2026-12-18T10:00:00Z")) {
    core::setLocalZoneForTesting("UTC");
    env_.Now = &clock_;
    env_.Trace = [this](std::string_view title, std::string_view body) {
      traces_.emplace_back(std::string(title), std::string(body));
    };
    keep({Item().id("t1").who("api").what("整理")});
  }
  ~AliasTest() override { core::setLocalZoneForTesting(""); }

  // Dereferences the lookup without a check, so cap must be a name or alias the catalogue finds.
  static capScore hit(std::string_view cap, double score) { return {*FindCapability(cap), score}; }
  fs::path file() const { return fs::path(env_.Dir) / "待办任务" / "能力别名候选.md"; }
  std::string content() const { return tmp_.read("待办任务/能力别名候选.md"); }

  core::FixedClock clock_;
  std::vector<std::pair<std::string, std::string>> traces_;
};

TEST_F(AliasTest, OnlyShortPhrasesOfTheCurrentItemAreRemembered) {
  // p20 has 20 characters and is the longest phrase still kept; p21 has one more and is dropped.
  // The score is stored with two decimals, so 0.666 becomes 0.67.
  std::string p20, p21;
  for (int i = 0; i < 20; ++i) p20 += "词";
  p21 = p20 + "词";
  noteSemanticHit(&env_, p21, "m", hit("nav", 0.7));
  noteSemanticHit(&env_, p20, "m", hit("nav", 0.666));
  EXPECT_THAT(env_.SemanticHits, ElementsAre(Pair("t1", ElementsAre(p20 + "\tnav\t0.67\tm"))));

  // With the only item done, and then with no state at all, there is no id to store under, so the
  // count stays at 1.
  keep({Item().id("t1").who("api").what("整理").status("done")});  // no current item
  noteSemanticHit(&env_, "导航栏", "m", hit("nav", 0.7));
  env_.State = nullptr;
  noteSemanticHit(&env_, "导航栏", "m", hit("nav", 0.7));
  EXPECT_EQ(env_.SemanticHits["t1"].size(), 1u);
}

TEST_F(AliasTest, FlushAppendsNewCandidatesOnceAndKeepsTheOperatorsText) {
  // The second entry repeats the first with another score, and the first one met is kept. The
  // third has two fields instead of four and is skipped.
  env_.SemanticHits["t1"] = {"报价条目\tquoteitem\t0.70\tm", "报价条目\tquoteitem\t0.71\tm", "坏行\tnav",
                             "菜单栏\tnav\t0.66\tbge-m3"};
  env_.SemanticHits["t2"] = {"别的\tsite\t0.90\tm"};
  flushAliasCandidates(&env_, "t1");
  EXPECT_EQ(content(), std::string(kHeader) + "- 报价条目 → quoteitem（相似度 0.70，m，2026-12-18）\n" +
                           "- 菜单栏 → nav（相似度 0.66，bge-m3，2026-12-18）\n");
  EXPECT_THAT(env_.SemanticHits, ElementsAre(Pair("t2", ::testing::SizeIs(1))));
  EXPECT_THAT(traces_, IsEmpty());

  // The operator edits the file; a flush that only repeats a candidate
  // leaves it alone, to the inode.
  const std::string edited = "# 我的笔记\n- 报价条目 → quoteitem（已加）\n";
  tmp_.write("待办任务/能力别名候选.md", edited);
  // Equal text would not show whether the file was rewritten; a new file moved into its place
  // would have another inode.
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  env_.SemanticHits["t1"] = {"报价条目\tquoteitem\t0.80\tm"};
  flushAliasCandidates(&env_, "t1");
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(content(), edited);

  // The known phrase is recognised although its score and the note in brackets differ, so only 导航
  // is added below the operator's text.
  env_.SemanticHits["t1"] = {"报价条目\tquoteitem\t0.80\tm", "导航\tnav\t0.75\tm"};
  flushAliasCandidates(&env_, "t1");
  EXPECT_EQ(content(), edited + "- 导航 → nav（相似度 0.75，m，2026-12-18）\n");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(AliasTest, ATimeJobRunDropsTheHitsWithoutWriting) {
  env_.DetachSession = true;
  env_.SemanticHits["t1"] = {"报价条目\tquoteitem\t0.70\tm"};
  flushAliasCandidates(&env_, "t1");
  EXPECT_THAT(env_.SemanticHits, IsEmpty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AliasTest, AFailureIsTracedAndChangesNothing) {
  // The folder cannot be made: a file stands in its place.
  tmp_.write("待办任务", "不是目录");
  // The entries are dropped after a failure too, so a failed flush is not tried again later.
  env_.SemanticHits["t1"] = {"报价条目\tquoteitem\t0.70\tm"};
  flushAliasCandidates(&env_, "t1");
  EXPECT_EQ(tmp_.read("待办任务"), "不是目录");
  ASSERT_EQ(traces_.size(), 1u);
  EXPECT_EQ(traces_[0].first, "别名候选写入失败");
  EXPECT_THAT(env_.SemanticHits, IsEmpty());

  // The file is there but cannot be read: it is not started over.
  fs::remove(tmp_ / "待办任务");
  // A folder now stands where the file should be, so reading fails in another way than by absence,
  // and the flush must not take that for a first run.
  fs::create_directories(file() / "内容");
  env_.SemanticHits["t1"] = {"报价条目\tquoteitem\t0.70\tm"};
  flushAliasCandidates(&env_, "t1");
  EXPECT_TRUE(fs::is_directory(file() / "内容"));
  ASSERT_EQ(traces_.size(), 2u);
  EXPECT_EQ(traces_[1].first, "别名候选写入失败");
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
