#include "kernel/tool/refs.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "kernel/tool/artifact.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RefsTest : public tevako::testing::TempDirTest {
 protected:
  RefsTest() : clock_(core::SysTime{}) {
    core::setLocalZoneForTesting("UTC");
    clock_.set(core::fromLocal(2026, 12, 18, 14, 25, 30));
    setArtifactSeqForTesting(0);
    env_.Dir = (tmp_.path() / "site").string();
    fs::create_directories(env_.Dir);
    env_.Now = &clock_;
  }
  ~RefsTest() override { core::setLocalZoneForTesting(""); }

  void arm() {
    env_.WorkProof.armed = true;
    env_.WorkProof.ItemID = "t1";
    env_.WorkProof.quoteAt = env_.QuotationIDs;
  }

  core::FixedClock clock_;
  Env env_;
};

TEST_F(RefsTest, BackOfficeCalls) {
  noteWorkAPI(&env_, "POST", R"({"uuid":"u0"})");  // not armed
  EXPECT_EQ(env_.WorkProof.APIHits, 0);
  EXPECT_THAT(env_.WorkProof.Refs, IsEmpty());

  env_.QuotationIDs = {"q0"};
  arm();
  noteWorkAPI(&env_, "GET", R"({"uuid":"u0"})");
  noteWorkAPI(&env_, "HEAD", R"({"uuid":"u0"})");
  EXPECT_EQ(env_.WorkProof.APIHits, 2);
  EXPECT_THAT(env_.WorkProof.Refs, IsEmpty());

  env_.QuotationIDs.insert("q2");
  env_.QuotationIDs.insert("q1");
  noteWorkAPI(&env_, "POST", R"({"uuid":" u1 ","data":{"uuid":"inner"}})");
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("q1", "q2", "u1"));
  noteWorkAPI(&env_, "PUT", R"({"uuid":"u1"})");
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
  arm();
  std::vector<std::string> want = {"# refs-overflow", "# 共 65 条", "file:草稿/a.csv"};
  addWorkRef(&env_, "file:草稿/a.csv");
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
  env_.Dir.clear();
  for (int i = 0; i < 65; ++i) addWorkRef(&env_, "id" + std::to_string(i));
  ASSERT_EQ(env_.WorkProof.Refs.size(), 64u);
  EXPECT_EQ(env_.WorkProof.Refs.back(), "id63");
}

TEST_F(RefsTest, ListArtifactsAreSavedArmedOrNot) {
  noteListArtifact(&env_, "listpages", "  ");
  EXPECT_EQ(env_.lastListRel, "");
  noteListArtifact(&env_, "listpages", "[1]");
  EXPECT_EQ(env_.lastListRel, "工件/chat/w-session/turn/listpages-142530000001.json");
  EXPECT_THAT(env_.WorkProof.Refs, IsEmpty());
  arm();
  noteListArtifact(&env_, "listorders", "[2]");
  EXPECT_EQ(env_.lastListRel, "工件/chat/w-session/t1/listorders-142530000002.json");
  EXPECT_THAT(env_.WorkProof.Refs, ElementsAre("file:工件/chat/w-session/t1/listorders-142530000002.json"));
}

}  // namespace
}  // namespace tevako::kernel::tool
