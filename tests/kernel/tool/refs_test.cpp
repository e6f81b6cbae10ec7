/*
 * Checks how API hits and references pile up in an item's proof of work and how list output is
 * saved as artifacts. The cases drive the helpers on one Env and read WorkProof and lastListRel
 * back. Arming comes before the counted calls, because noteWorkAPI ignores an unarmed proof.
 */
#include "kernel/tool/refs.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/artifact.h"
#include "site_fixture.h"

namespace tevako::kernel::tool {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using RefsTest = SiteFixture;

TEST_F(RefsTest, BackOfficeCalls) {
  noteWorkAPI(&env_, "POST", R"({"uuid":"u0"})");  // not armed
  EXPECT_EQ(env_.WorkProof.APIHits, 0);
  EXPECT_THAT(env_.WorkProof.Refs, IsEmpty());

  // q0 is in QuotationIDs when arm copies them into quoteAt, so it counts as known and never shows
  // up as a reference below.
  env_.QuotationIDs = {"q0"};
  arm("t1");
  // Reads raise the hit count but leave no reference, even with a uuid in the body.
  noteWorkAPI(&env_, "GET", R"({"uuid":"u0"})");
  noteWorkAPI(&env_, "HEAD", R"({"uuid":"u0"})");
  EXPECT_EQ(env_.WorkProof.APIHits, 2);
  EXPECT_THAT(env_.WorkProof.Refs, IsEmpty());

  env_.QuotationIDs.insert("q2");
  env_.QuotationIDs.insert("q1");
  // A write adds the quotations that appeared since arming, q1 and q2, and the trimmed top-level
  // uuid; the nested "inner" is ignored.
  noteWorkAPI(&env_, "POST", R"({"uuid":" u1 ","data":{"uuid":"inner"}})");
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("q1", "q2", "u1"));
  noteWorkAPI(&env_, "PUT", R"({"uuid":"u1"})");
  // A body that is not JSON still counts as a hit, the fifth after GET, HEAD, POST and PUT.
  noteWorkAPI(&env_, "DELETE", "not json");
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("q1", "q2", "u1"));
  EXPECT_EQ(env_.WorkProof.APIHits, 5);
}

TEST_F(RefsTest, TopLevelUUID) {
  struct Row {
    std::string text, want;
  };
  const Row rows[] = {
      {R"( {"uuid":" a "} )", "a"}, {R"({"uuid":1})", ""},     {R"([{"uuid":"a"}])", ""},
      {"bad", ""},                   {R"({"data":{"uuid":"x"}})", ""}, {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(topLevelUUID(r.text), r.want);
  }
}

TEST_F(RefsTest, BlankAndRepeatedReferencesChangeNothing) {
  addWorkRef(&env_, "a");
  addWorkRef(&env_, " a ");
  addWorkRef(&env_, "   ");
  addWorkRef(nullptr, "b");
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("a"));
}

TEST_F(RefsTest, TheSixtyFifthReferenceSpills) {
  arm("t1");
  std::vector<std::string> want = {"# refs-overflow", "# 共 65 条", "file:草稿/a.csv"};
  addWorkRef(&env_, "file:草稿/a.csv");
  // One file reference and 64 ids make 65, one past the limit, so the last call moves the full
  // list to a file and keeps just file references.
  for (int i = 0; i < 64; ++i) {
    std::string id = "id" + std::to_string(i);
    want.push_back(id);
    addWorkRef(&env_, id);
  }
  const std::string spill = "工件/chat/w-session/t1/refs-overflow-142530000001.txt";
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("file:草稿/a.csv", "file:" + spill));
  std::string text;
  for (const std::string& line : want) text += line + "\n";
  EXPECT_EQ(tmp_.read("site/" + spill), text);
}

TEST_F(RefsTest, AFailedSpillDropsTheNewReference) {
  // With no site folder the spill cannot be written, so the list stays at 64 and id64 is lost.
  env_.Dir.clear();
  for (int i = 0; i < 65; ++i) addWorkRef(&env_, "id" + std::to_string(i));
  ASSERT_EQ(env_.WorkProof.Refs.size(), 64u);
  EXPECT_EQ(env_.WorkProof.Refs.back(), "id63");
}

TEST_F(RefsTest, ListArtifactsAreSavedArmedOrNot) {
  // Blank output saves nothing and uses up no artifact number, since the next name still ends in
  // 000001.
  noteListArtifact(&env_, "listpages", "  ");
  EXPECT_EQ(env_.lastListRel, "");
  noteListArtifact(&env_, "listpages", "[1]");
  EXPECT_EQ(env_.lastListRel, "工件/chat/w-session/turn/listpages-142530000001.json");
  EXPECT_THAT(env_.WorkProof.Refs, IsEmpty());
  arm("t1");
  noteListArtifact(&env_, "listorders", "[2]");
  EXPECT_EQ(env_.lastListRel, "工件/chat/w-session/t1/listorders-142530000002.json");
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("file:工件/chat/w-session/t1/listorders-142530000002.json"));
}

}  // namespace
}  // namespace tevako::kernel::tool
