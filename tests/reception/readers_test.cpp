#include "reception/readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reception/store.h"
#include "reception_fixture.h"
#include "support/matchers.h"

namespace tevako::reception {
namespace {

using testing::IsOk;

Value parsed(std::string_view text) { return *core::json::parseValue(text); }

TEST(Readers, ScalarsReadTolerantly) {
  struct Case {
    const char* json;  // the value of member "v"; "" for a missing member
    std::string text;
    bool b;
    int64_t i;
    uint64_t u;
  };
  const Case cases[] = {
      {"", "", false, 0, 0},
      {"null", "", false, 0, 0},
      {"true", "true", true, 0, 0},
      {"false", "false", false, 0, 0},
      {"1", "1", true, 1, 1},
      {"0", "0", false, 0, 0},
      {"2.5", "2.5", true, 0, 0},
      {"-3", "-3", true, -3, 0},
      {"\"12\"", "12", false, 12, 12},
      {"\"1\"", "1", true, 1, 1},
      {"\"TRUE\"", "TRUE", true, 0, 0},
      {"\" true \"", " true ", true, 0, 0},
      {"\"yes\"", "yes", false, 0, 0},
      {"\"x\"", "x", false, 0, 0},
      {"18446744073709551615", "18446744073709551615", true, 0, 18446744073709551615u},
      {"[1]", "[1]", false, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string doc = *c.json ? std::string("{\"v\":") + c.json + "}" : "{}";
    Value obj = parsed(doc);
    const Value* v = jsonField(&obj, "v");
    EXPECT_EQ(jsonText(v), c.text) << doc;
    EXPECT_EQ(jsonBool(v), c.b) << doc;
    EXPECT_EQ(jsonInt(v), c.i) << doc;
    EXPECT_EQ(jsonUint(v), c.u) << doc;
  }
  Value list = parsed("[1]");
  EXPECT_EQ(jsonField(&list, "v"), nullptr);
  EXPECT_EQ(jsonField(nullptr, "v"), nullptr);
}

TEST(Readers, GroupListsComeInThreeShapes) {
  EXPECT_EQ(decodeVisitorGroupList(R"({"list":[{"key":"a"},{"key":"b"}]})").size(), 2u);
  EXPECT_EQ(decodeVisitorGroupList(R"({"list":[],"data":{"list":[{"key":"a"}]}})").size(), 1u);
  EXPECT_EQ(decodeVisitorGroupList(R"({"data":[{"key":"a"},{"key":"b"},{"key":"c"}]})").size(), 3u);
  EXPECT_EQ(decodeVisitorGroupList(R"({"data":{"list":[]}})").size(), 0u);
  EXPECT_EQ(decodeVisitorGroupList(R"([{"key":"a"}])").size(), 0u);
  EXPECT_EQ(decodeVisitorGroupList("not json").size(), 0u);
}

TEST(Readers, AGroupGivesOneRowPerVisitorWithAUuid) {
  Value g = parsed(R"({
    "key": "u:7", "user": {"name": "Ann", "uuid": "user-7"},
    "is_online": "1", "has_chat_history": true, "last_active_at": "2026-01-02T03:04:05Z",
    "unread_count": "3", "ip": "1.2.3.4", "user_agent": "UA",
    "handler_id": 5, "handler_bridge_sub": "sub", "handler_display": "QUIB",
    "visitors": [
      {"uuid": "v1", "name": "Own", "id": 11},
      {"name": "no uuid"},
      "not an object",
      {"uuid": "v2", "id": "12", "handler_id": 9}
    ]})");
  auto rows = visitorsFromGroup(g);
  ASSERT_EQ(rows.size(), 2u);
  ReceptionVisitor want;
  want.UUID = "v1";
  want.Name = "Own";
  want.IP = "1.2.3.4";
  want.UA = "UA";
  want.Online = true;
  want.HasChat = true;
  want.LastActive = "2026-01-02T03:04:05Z";
  want.Unread = 3;
  want.UserUUID = "user-7";
  want.Vid = 11;
  want.GroupKey = "u:7";
  want.HandlerID = 5;
  want.HandlerBridgeSub = "sub";
  want.HandlerDisplay = "QUIB";
  EXPECT_EQ(rows[0], want);
  EXPECT_EQ(rows[1].Name, "Ann");  // the user's name
  EXPECT_EQ(rows[1].Vid, 12u);
  EXPECT_EQ(rows[1].HandlerID, 9u);  // the visitor's own handler first

  auto bare = visitorsFromGroup(parsed(R"({"user":"x","visitors":[{"uuid":"v3"}]})"));
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].Name, "v3");
  EXPECT_EQ(bare[0].UserUUID, "");
  EXPECT_TRUE(visitorsFromGroup(parsed(R"({"key":"k"})")).empty());
  EXPECT_TRUE(visitorsFromGroup(parsed("[]")).empty());
}

TEST(Readers, GroupKeys) {
  EXPECT_EQ(visitorGroupKey(parsed(R"({"key":"g1","visitors":[{"uuid":"v"}]})")), "g1");
  EXPECT_EQ(visitorGroupKey(parsed(R"({"user":{"uuid":"u1"},"visitors":[{"uuid":"v"}]})")), "u:u1");
  EXPECT_EQ(visitorGroupKey(parsed(R"({"visitors":[{"name":"x"},{"uuid":"v2"}]})")), "v:v2");
  EXPECT_EQ(visitorGroupKey(parsed(R"({"visitors":[]})")), "");
}

TEST(Readers, MessagesOfABody) {
  auto list = decodeReceptionMessages(
      R"([{"uuid":"m1","role":"user","type":"","content":"hi","created":"2026-01-01T00:00:00Z","visitor_id":4,"visitor_uuid":"v"},7])");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].uuid, "m1");
  EXPECT_EQ(list[0].visitor_id, 4u);
  EXPECT_EQ(receptionMsgTime(list[0].created), "2026-01-01T00:00:00Z");
  EXPECT_EQ(decodeReceptionMessages(R"({"list":[{"uuid":"a"},{"uuid":"b"}]})").size(), 2u);
  EXPECT_EQ(decodeReceptionMessages(R"({"list":[],"data":[{"uuid":"a"}]})").size(), 1u);
  EXPECT_EQ(decodeReceptionMessages(R"([])").size(), 0u);
  EXPECT_EQ(decodeReceptionMessages("nonsense").size(), 0u);
  EXPECT_EQ(receptionMsgTime(parsed("1767225600")), "1767225600");
  EXPECT_EQ(receptionMsgTime(parsed("null")), "");
}

TEST(Readers, PushedVisitorMessagesFillFieldsFromOtherForms) {
  auto m = decodeWSVisitMessage(parsed(R"({"role":"Visitor ","visitor_id":"42","content":"hi","created":5})"));
  EXPECT_EQ(m.role, "Visitor ");
  EXPECT_EQ(m.visitor_id, 42u);
  EXPECT_EQ(receptionMsgTime(m.created), "5");
  m = decodeWSVisitMessage(parsed(R"({"role":1,"visitor_uuid":77,"visitor_id":-1})"));
  EXPECT_EQ(m.role, "1");
  EXPECT_EQ(m.visitor_uuid, "77");
  EXPECT_EQ(m.visitor_id, 0u);
  EXPECT_TRUE(receptionIMIsVisitor("Visitor "));
  EXPECT_TRUE(receptionIMIsVisitor("USER"));
  EXPECT_FALSE(receptionIMIsVisitor("staff"));
  EXPECT_FALSE(receptionIMIsVisitor("admin"));
}

using SaveTest = SiteTest;

TEST_F(SaveTest, ServerMessagesAreStoredByRole) {
  APIMessage user;
  user.uuid = "m1";
  user.role = "User";
  user.content = "hi";
  user.created = Value("t1");
  APIMessage admin;
  admin.uuid = "m2";
  admin.role = "admin";
  admin.type = "image";
  admin.content = "pic";
  admin.created = Value("t2");
  ASSERT_THAT(saveReceptionAPIMessage(store_, "v", user), IsOk());
  ASSERT_THAT(saveReceptionAPIMessage(store_, "v", admin), IsOk());
  ASSERT_THAT(saveReceptionAPIMessage(store_, "", admin), IsOk());
  auto msgs = ListReceptionMessages(store_, "v");
  ASSERT_THAT(msgs, IsOk());
  ASSERT_EQ(msgs->size(), 2u);
  EXPECT_EQ((*msgs)[0], (ReceptionMessage{(*msgs)[0].ID, "visitor", "text", "hi", "t1"}));
  EXPECT_EQ((*msgs)[1], (ReceptionMessage{(*msgs)[1].ID, "staff", "image", "pic", "t2"}));
}

}  // namespace
}  // namespace tevako::reception
