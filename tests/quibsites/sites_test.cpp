/*
 * Checks the local list of sites kept in sites.json, from adding and editing records to claiming
 * and removing them. The functions under test take no path: they work on the file in the fixture's
 * tmp_ folder, where the tests also plant content and read back the exact bytes. Timestamps come
 * from clock_, which moves only when a test advances it. Several checks compare the whole file, so
 * a change of member order or indentation breaks them.
 */
#include "quibsites/sites.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::quibsites {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::HasMessage;
using testing::IsOk;

class SitesTest : public testing::RunDirTest {
 protected:
  // 10:00 at +08:00 is 02:00 UTC, and records store UTC, hence the "02:00:00Z" in the
  // expectations.
  core::FixedClock clock_{*core::parseRFC3339("2024-03-01T10:00:00+08:00")};
};

TEST_F(SitesTest, RememberOpsAddsOnceAndUpdatesByDomain) {
  // The domain is trimmed and put in lower case before the id is made from it, so " Shop.Example "
  // gives "ops:shop.example". The name is only trimmed.
  auto first = RememberOps(" Shop.Example ", " Shop ", clock_);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->UUID, "ops:shop.example");
  EXPECT_EQ(first->Domain, "shop.example");
  EXPECT_EQ(first->DisplayName, "Shop");
  EXPECT_TRUE(first->OpsOnly);
  EXPECT_EQ(first->CreatedAt, "2024-03-01T02:00:00Z");
  EXPECT_EQ(first->UpdatedAt, first->CreatedAt);

  clock_.advance(std::chrono::hours(1));
  // Different case, same site: the existing record is found, and only its update time moves, from
  // 02:00 to 03:00.
  auto again = RememberOps("SHOP.example", "Other name", clock_);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->DisplayName, "Shop");  // a name it has is kept
  EXPECT_EQ(again->UpdatedAt, "2024-03-01T03:00:00Z");
  EXPECT_EQ(again->CreatedAt, "2024-03-01T02:00:00Z");
  EXPECT_EQ(Load()->size(), 1u);

  EXPECT_THAT(RememberOps("   ", "x", clock_), HasMessage("缺少站点域名"));
  struct stat st{};
  ::stat((tmp_ / "sites.json").c_str(), &st);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SitesTest, NullSitesLoadsEmptyAndWritesAnEmptyList) {
  tmp_.write("sites.json", R"({"sites":null,"other":1})");
  ::chmod((tmp_ / "sites.json").c_str(), 0644);
  EXPECT_TRUE(Load()->empty());
  // Removing an id that is not there still rewrites the file, which this test uses to see the
  // written form. The member "other" does not survive the rewrite.
  ASSERT_THAT(Remove("nothing"), IsOk());
  EXPECT_EQ(tmp_.read("sites.json"), "{\n  \"sites\": []\n}");
  struct stat st{};
  ::stat((tmp_ / "sites.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // rewritten owner-only
}

TEST_F(SitesTest, EditsClaimsAndRemovals) {
  ASSERT_THAT(RememberOps("a.example", "A", clock_), IsOk());
  // Empty arguments differ in meaning: an empty domain keeps the old one, while an empty display
  // name clears it.
  ASSERT_THAT(UpdateMeta(" ops:a.example ", "", "", "", clock_), IsOk());
  auto got = Get("ops:a.example");
  ASSERT_THAT(got, IsOk());
  ASSERT_TRUE(got->found);
  EXPECT_EQ(got->record.Domain, "a.example");
  EXPECT_EQ(got->record.DisplayName, "");
  // A new domain does not change the id, so the record is still addressed as "ops:a.example"
  // afterwards.
  ASSERT_THAT(UpdateMeta("ops:a.example", " New.Example ", "N", "L", clock_), IsOk());
  ASSERT_THAT(MarkClaimed("ops:a.example", true, clock_), IsOk());
  EXPECT_THAT(tmp_.read("sites.json"), HasSubstr("\"claimed\": true"));
  // Going back to false takes "claimed" out of the file altogether, as the full text below shows.
  ASSERT_THAT(MarkClaimed("ops:a.example", false, clock_), IsOk());
  EXPECT_EQ(tmp_.read("sites.json"),
            "{\n  \"sites\": [\n    {\n"
            "      \"uuid\": \"ops:a.example\",\n"
            "      \"domain\": \"new.example\",\n"
            "      \"display_name\": \"N\",\n"
            "      \"label\": \"L\",\n"
            "      \"ops_only\": true,\n"
            "      \"created_at\": \"2024-03-01T02:00:00Z\",\n"
            "      \"updated_at\": \"2024-03-01T02:00:00Z\"\n"
            "    }\n  ]\n}");
  ASSERT_THAT(Remove("ops:a.example"), IsOk());
  EXPECT_TRUE(Load()->empty());

  // Unknown ids change nothing and write nothing.
  std::filesystem::remove(tmp_ / "sites.json");
  // The file was deleted just before, so any write, even of an unchanged list, would bring it
  // back.
  ASSERT_THAT(MarkClaimed("ops:none", true, clock_), IsOk());
  ASSERT_THAT(UpdateMeta("ops:none", "x", "y", "z", clock_), IsOk());
  EXPECT_FALSE(tmp_.exists("sites.json"));
  EXPECT_FALSE(Get("ops:none")->found);
}

TEST_F(SitesTest, StoredFormLeavesEmptyFieldsOutAndKeepsTheOrder) {
  ASSERT_THAT(RememberOps("a.example", "", clock_), IsOk());
  clock_.advance(std::chrono::minutes(5));
  ASSERT_THAT(RememberOps("b.example", "B", clock_), IsOk());
  // Claims the older record after the newer one was added: its update time becomes 02:05, but it
  // stays first in the file.
  ASSERT_THAT(MarkClaimed("ops:a.example", true, clock_), IsOk());
  EXPECT_EQ(tmp_.read("sites.json"),
            "{\n  \"sites\": [\n    {\n"
            "      \"uuid\": \"ops:a.example\",\n"
            "      \"domain\": \"a.example\",\n"
            "      \"ops_only\": true,\n"
            "      \"claimed\": true,\n"
            "      \"created_at\": \"2024-03-01T02:00:00Z\",\n"
            "      \"updated_at\": \"2024-03-01T02:05:00Z\"\n"
            "    },\n    {\n"
            "      \"uuid\": \"ops:b.example\",\n"
            "      \"domain\": \"b.example\",\n"
            "      \"display_name\": \"B\",\n"
            "      \"ops_only\": true,\n"
            "      \"created_at\": \"2024-03-01T02:05:00Z\",\n"
            "      \"updated_at\": \"2024-03-01T02:05:00Z\"\n"
            "    }\n  ]\n}");
  // A record missing what the writer leaves out reads back with it empty.
  tmp_.write("sites.json", R"({"sites":[{"UUID":"s1","domain":"d.example","claimed":null}]})");
  auto records = Load();
  ASSERT_THAT(records, IsOk());
  // Positional, so the values follow the order of Record's fields. The "UUID" key in capitals is
  // accepted, and a null "claimed" reads as false.
  EXPECT_EQ(records->at(0), (Record{"s1", "d.example", "", "", "", false, false, "", ""}));
  tmp_.write("sites.json", R"({"sites":[{"uuid":"s1","claimed":"yes"}]})");
  EXPECT_THAT(Load(), HasMessage(HasSubstr("claimed")));
}

TEST_F(SitesTest, ManagementKeysAreSealedAtRest) {
  tmp_.write("sites.json", R"({"sites":[{"uuid":"s1","domain":"d.example","management_key":"mk-plain"}]})");
  auto records = Load();
  ASSERT_THAT(records, IsOk());
  EXPECT_EQ(records->at(0).ManagementKey, "mk-plain");
  // Any edit would do here: the point is that rewriting the file replaces the plain key it was
  // loaded with by a sealed one, which Load opens again.
  ASSERT_THAT(MarkClaimed("s1", true, clock_), IsOk());
  EXPECT_THAT(tmp_.read("sites.json"), Not(HasSubstr("mk-plain")));
  EXPECT_EQ(Load()->at(0).ManagementKey, "mk-plain");
}

TEST_F(SitesTest, AnUnreadableFileIsNotOverwritten) {
  tmp_.write("sites.json", "{broken");
  // Adding and removing both read the list first, and a failed read has to stop them before they
  // write, or the broken content would be lost for good.
  EXPECT_FALSE(RememberOps("x.example", "", clock_).ok());
  EXPECT_FALSE(Remove("x").ok());
  EXPECT_EQ(tmp_.read("sites.json"), "{broken");
}

TEST_F(SitesTest, ConcurrentRemembersLoseNothing) {
  // Each call reads, changes and rewrites the whole file. The domains are all different, so if two
  // calls overlapped and one overwrote the other, fewer than 2 × 15 = 30 records would remain.
  auto remember = [&](int thread) {
    for (int i = 0; i < 15; ++i) {
      EXPECT_THAT(RememberOps(fmt::format("t{}-{}.example", thread, i), "", clock_), IsOk());
    }
  };
  std::thread a(remember, 1);
  std::thread b(remember, 2);
  a.join();
  b.join();
  EXPECT_EQ(Load()->size(), 30u);
}

TEST(LocalOpsID, PrefixRules) {
  EXPECT_EQ(LocalOpsID("  Shop.Example "), "ops:shop.example");
  EXPECT_TRUE(IsLocalOpsID("  ops:shop.example  "));
  // Blanks round the id are ignored, but the prefix itself must be in lower case.
  EXPECT_FALSE(IsLocalOpsID("OPS:shop.example"));
  EXPECT_FALSE(IsLocalOpsID("site-uuid"));
}

}  // namespace
}  // namespace tevako::quibsites
