/*
 * Checks the small SQLite store that keeps a site's portrait, and the fallback text shown while
 * there is none. Tests write through Blocks and read back through LoadPortrait, opening the same
 * blocks.db directly when they need to count rows, break the table or hold a lock. The last test
 * works on text alone and counts which portrait headings are still unfilled.
 */
#include "kernel/memory/blocks.h"

#include <filesystem>
#include <latch>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::memory {
namespace {

namespace fs = std::filesystem;
using ::testing::Optional;
using tevako::testing::ErrorIs;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

class BlocksTest : public tevako::testing::TempDirTest {
 protected:
  // Neither level of this path exists beforehand, so OpenBlocks has to create both, with non-ASCII
  // names.
  std::string folder() const { return (tmp_ / "站点/新").string(); }
  // A failed open is recorded and an empty handle returned, because ASSERT cannot be used in a
  // function with a return value.
  Blocks open() {
    auto b = OpenBlocks(folder());
    EXPECT_THAT(b, IsOk());
    return b.ok() ? std::move(b).value() : Blocks();
  }
};

TEST_F(BlocksTest, PortraitIsTheOnlyBlock) {
  Blocks b = open();
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "站点/新/blocks.db"));
  EXPECT_EQ(fs::status(tmp_ / "站点/新").permissions() & fs::perms::all, fs::perms(0755));
  // A missing block is a successful read with no value. That differs from the read after Close
  // below, which is an error.
  EXPECT_EQ(*b.Get("portrait"), std::nullopt);

  // The kind is compared with its case, so "Portrait" is refused just like an unknown kind.
  EXPECT_THAT(b.Put({"portrait", "Portrait", "x"}), ErrorIs(kErrBlockKind));
  EXPECT_THAT(b.Put({"note", "note", "x"}), HasMessage("区块种类不允许"));
  ASSERT_THAT(b.Put({"portrait", "portrait", "一"}), IsOk());
  // A second Put with the same key replaces the text, which is why the row count at the end is 1.
  ASSERT_THAT(b.Put({"portrait", "portrait", "二"}), IsOk());
  EXPECT_THAT(*b.Get("portrait"), Optional(Block{"portrait", "portrait", "二"}));
  ASSERT_THAT(b.Close(), IsOk());
  // Closing twice is allowed.
  EXPECT_THAT(b.Close(), IsOk());
  EXPECT_FALSE(b.Get("portrait").ok());

  // One row, kept across opens.
  Blocks again = open();
  EXPECT_EQ(LoadPortrait(&again).Text, "二");
  auto db = core::sqlite::Db::open(tmp_ / "站点/新/blocks.db");
  auto st = db->prepare("SELECT count(*) FROM blocks");
  ASSERT_THAT(st->step(), IsOk());
  EXPECT_EQ(st->int64(0), 1);
}

TEST_F(BlocksTest, LoadPortraitFallsBackToTheTemplate) {
  const std::string_view tmpl = PortraitTemplate();
  EXPECT_EQ(tmpl,
            "商业意图采集：提取品牌名称、所属行业、核心价值主张与主打产品列表。\n"
            "受众与语调设定：确定目标客户画像、文案沟通风格以及品牌内容风控违禁词库。\n"
            "视觉系统规范：锁定页面主题模式（亮/暗）、品牌色卡 (Hex)、UI 组件形态及全局 AI 生图风格约束。\n"
            "技术基准配置：全局通用 SEO 关键词及页眉页脚结构。\n"
            "客户其它补充需求：特别是行业信息");
  Portrait none = LoadPortrait(nullptr);
  EXPECT_EQ(none.Text, tmpl);
  EXPECT_THAT(none.ReadError, IsOk());

  Blocks b = open();
  EXPECT_EQ(LoadPortrait(&b).Text, tmpl);
  // Text made only of blanks counts as no portrait; real text is returned with its outer blanks
  // trimmed.
  ASSERT_THAT(b.Put({"portrait", "portrait", " \n\t "}), IsOk());
  EXPECT_EQ(LoadPortrait(&b).Text, tmpl);
  ASSERT_THAT(b.Put({"portrait", "portrait", "\n商业意图采集：花店\n"}), IsOk());
  EXPECT_EQ(LoadPortrait(&b).Text, "商业意图采集：花店");

  // A read that fails still leaves a portrait to show, with the error.
  auto db = core::sqlite::Db::open(fs::path(folder()) / "blocks.db");
  // Dropping the table through another connection makes the next read on b fail while b itself
  // stays open.
  ASSERT_THAT(db->exec("DROP TABLE blocks"), IsOk());
  Portrait broken = LoadPortrait(&b);
  EXPECT_EQ(broken.Text, tmpl);
  EXPECT_FALSE(broken.ReadError.ok());
}

TEST_F(BlocksTest, OpenFailures) {
  tmp_.write("file", "x");
  EXPECT_FALSE(OpenBlocks((tmp_ / "file").string()).ok());
  // SQLite does not read a file until it is first used, so an error here means OpenBlocks already
  // works with the database.
  tmp_.write("site/blocks.db", "this is not a database, only some text that is long enough to be read as a header");
  EXPECT_FALSE(OpenBlocks((tmp_ / "site").string()).ok());
}

// A second handle that writes while the first holds a write lock waits for
// it instead of failing at once.
TEST_F(BlocksTest, SecondHandleWaitsForTheLock) {
  Blocks chat = open();
  Blocks job = open();
  auto holder = core::sqlite::Db::open(fs::path(folder()) / "blocks.db");
  // BEGIN IMMEDIATE takes the write lock at once rather than at the first write, so the lock is
  // held before the thread starts.
  ASSERT_THAT(holder->exec("BEGIN IMMEDIATE"), IsOk());
  std::latch putting(1);
  std::thread release([&] {
    putting.wait();
    (void)holder->exec("COMMIT");
  });
  // The latch keeps the thread from committing until this point, just before Put needs the lock.
  // The join must come before the thread object goes away, or the program would be terminated.
  putting.count_down();
  EXPECT_THAT(job.Put({"portrait", "portrait", "job"}), IsOk());
  release.join();
  EXPECT_EQ(LoadPortrait(&chat).Text, "job");
}

// Counts how many of the five headings are missing, have nothing after the full-width colon, or
// still carry the template's guide text. 0 means that all are filled.
TEST(EmptyKnownCount, Headings) {
  struct Row {
    std::string name, portrait;
    int want;
  };
  const std::string filled =
      "商业意图采集：花店\n受众与语调设定：年轻人\n视觉系统规范：暗色\n技术基准配置：SEO 鲜花\n客户其它补充需求：无";
  // In the CRLF row two headings are filled, leaving 3. Where an empty heading stands before the
  // filled text, the later line for the same heading is ignored, so 1 remains open.
  const std::vector<Row> rows = {
      {"template", std::string(PortraitTemplate()), 5},
      {"empty", "", 5},
      {"all filled", filled, 0},
      {"blanks and CRLF", "  商业意图采集： 花店 \r\n受众与语调设定：年轻人\r\n", 3},
      {"nothing after the colon", "商业意图采集：\n" + filled, 1},
      {"ASCII colon", "商业意图采集:花店", 5},
      {"guide left as it was", "客户其它补充需求： 特别是行业信息 ", 5},
      {"only the first line counts", "商业意图采集：提取品牌名称、所属行业、核心价值主张与主打产品列表。\n商业意图采集：花店", 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(EmptyKnownCount(r.portrait), r.want);
  }
}

}  // namespace
}  // namespace tevako::kernel::memory
