// Deleting and switching managed models, the current model id, and the
// agent model slots, with the organisation's models served by loopback
// fakes of the management service and the model endpoint.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "org_fixture.h"
#include "support/matchers.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::listedSite;
using testing::OrgTest;

// The flags after text are paint, vector and off, in that order. Image and Video are not set here,
// and the default token is not blank, so an entry counts as usable unless a test says otherwise.
session::LLM entry(std::string id, bool text, bool paint = false, bool vector = false, bool off = false,
                   std::string token = "tok-1234") {
  session::LLM m;
  m.ID = id;
  m.Name = id + " name";
  m.Model = id;
  m.BaseURL = "https://m.example/v1";
  m.Token = std::move(token);
  m.Text = text;
  m.Paint = paint;
  m.Vector = vector;
  m.Off = off;
  return m;
}

class ModelSettingsTest : public OrgTest {
 protected:
  void SetUp() override {
    OrgTest::SetUp();
    // The app shows these two names with "member:" in front. Only the first is a Qwen name, which
    // matters for the current model but not for the chat slots.
    models_.on("GET", "/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data":[{"id":"team/Qwen3-32B"},{"id":"bge-embed"}]})", "application/json");
    });
    center_.answer("GET /api/v1/quib/sites", 200, "[" + listedSite("s1", "a.example", "org-1") + "]");
    // The key answer points the app at models_. Its base address ends in /v1, so adding /models
    // reaches the route registered above.
    center_.answer("GET /api/v1/quib/orgs/org-1/llm/key", 200,
                   R"({"llm_api_key":"mk","llm_base_url":")" + models_.url("/v1") + R"("})");
    signIn();
    setState([](session::State& st) {
      // Links the chain of answers: site s1 belongs to org-1, whose key answer leads to the model
      // endpoint.
      st.LastSiteUUID = "s1";
      // Each entry stands for one case: a usable chat model, one that only paints, one that only
      // makes vectors, a chat model switched off, and a chat model with a blank token.
      st.Models = {entry("gpt", true), entry("painter", false, true), entry("vec", false, false, true),
                   entry("off-text", true, false, false, true), entry("no-token", true, false, false, false, " ")};
    });
  }
  // The reference points into the vector passed in, so the caller must keep that vector alive
  // while using the row. An unknown agent throws, which fails the test.
  const AgentModelRow& row(const std::vector<AgentModelRow>& rows, const std::string& agent) {
    for (const auto& r : rows)
      if (r.agent == agent) return r;
    throw std::runtime_error("no slot " + agent);
  }
  std::vector<std::string> optionIDs(const AgentModelRow& r) {
    std::vector<std::string> out;
    for (const auto& o : r.options) out.push_back(o.id);
    return out;
  }

  FakeServer models_{FakeServer::Scheme::kHttps};
};

TEST_F(ModelSettingsTest, DeletingAModelMovesTheCurrentIdAndClearsItsSlots) {
  setState([](session::State& st) {
    st.Model = "gpt";
    st.AgentModels = {{"通用执行", "gpt"}, {"配图", "painter"}};
  });
  EXPECT_THAT(app_->DeleteModel(" official "), HasMessage("不能删除官方模型"));
  EXPECT_THAT(app_->DeleteModel(""), HasMessage("不能删除官方模型"));
  EXPECT_THAT(app_->DeleteModel("nope"), HasMessage("没有这个模型"));
  // gpt is both the current model and the choice of one slot, so a single deletion has to repair
  // both.
  core::Result<View> v = app_->DeleteModel("gpt");
  ASSERT_THAT(v, IsOk());
  session::State st = app_->snapshot();
  EXPECT_EQ(st.Model, "member:team/Qwen3-32B");  // the first organisation brief
  // The slot that named gpt is removed from the map, not pointed at another model; the slot naming
  // painter is untouched.
  EXPECT_EQ(st.AgentModels, (std::map<std::string, std::string>{{"配图", "painter"}}));
  ASSERT_EQ(st.Models.size(), 4u);
  EXPECT_EQ(v->model, "member:team/Qwen3-32B");

  // With the route off the current id falls to a stored chat model.
  setState([](session::State& st) {
    st.OfficialOff = true;
    st.Model = "painter";
  });
  // After this, vec, off-text and no-token are left. vec is passed over because it cannot chat and
  // off-text because it is off. A blank token does not rule an entry out here, although the slots
  // refuse it.
  ASSERT_THAT(app_->DeleteModel("painter"), IsOk());
  EXPECT_EQ(app_->snapshot().Model, "no-token");  // the first stored entry that is on (off-text is off)
}

TEST_F(ModelSettingsTest, SwitchingTheRouteAndEntries) {
  setState([](session::State& st) { st.Model = "member:team/Qwen3-32B"; });
  // With the route off a "member:" id can no longer be current, so the current id has to move to a
  // stored entry.
  ASSERT_THAT(app_->SetModelEnabled("", false), IsOk());
  session::State st = app_->snapshot();
  EXPECT_TRUE(st.OfficialOff);
  EXPECT_EQ(st.Model, "gpt");  // the first stored chat model
  core::Result<View> v = app_->SetModelEnabled("official", true);
  ASSERT_THAT(v, IsOk());
  EXPECT_TRUE(v->officialOn);
  EXPECT_EQ(app_->snapshot().Model, "gpt");  // still on, kept

  // The current model is switched off while the route is on again. The organisation's model is
  // preferred to the remaining stored chat entry, no-token.
  ASSERT_THAT(app_->SetModelEnabled("gpt", false), IsOk());
  st = app_->snapshot();
  EXPECT_TRUE(st.Models[0].Off);
  EXPECT_EQ(st.Model, "member:team/Qwen3-32B");
  EXPECT_THAT(app_->SetModelEnabled("nope", true), HasMessage("没有这个模型"));
}

TEST_F(ModelSettingsTest, TheCurrentModelIsAlwaysAnOrganisationQwenModel) {
  // A stored id is not refused but replaced by the first organisation Qwen model, so the call
  // succeeds with a different id than the one asked for.
  ASSERT_THAT(app_->SetModel("gpt"), IsOk());
  EXPECT_EQ(app_->snapshot().Model, "member:team/Qwen3-32B");
  // The endpoint does not list qwen-other. Only the name is checked, not whether the model is on
  // offer.
  ASSERT_THAT(app_->SetModel("member:qwen-other"), IsOk());
  EXPECT_EQ(app_->snapshot().Model, "member:qwen-other");  // a Qwen chat name is taken as given
  ASSERT_THAT(app_->SetModel("member:Qwen3-32B"), IsOk());
  EXPECT_EQ(app_->snapshot().Model, "member:Qwen3-32B");
  // bge-embed is on the organisation's list but is not a Qwen name, so it is replaced just as gpt
  // was.
  ASSERT_THAT(app_->SetModel("member:bge-embed"), IsOk());
  EXPECT_EQ(app_->snapshot().Model, "member:team/Qwen3-32B");

  setState([](session::State& st) { st.OfficialOff = true; });
  // A Qwen id is refused because the route is off. gpt fails differently: it needs a replacement,
  // and there is none to be had.
  EXPECT_THAT(app_->SetModel("member:qwen-max"), HasMessage("这个模型已关闭"));
  EXPECT_THAT(app_->SetModel("gpt"), HasMessage("暂无可用的组织 Qwen 模型"));  // no briefs with the route off
  EXPECT_EQ(app_->snapshot().Model, "member:team/Qwen3-32B");
}

TEST_F(ModelSettingsTest, TheSlotsOfferWhatEachCanTake) {
  setState([](session::State& st) {
    st.AgentModels = {{"接待", "member:team/Qwen3-32B"}, {"配图", "painter"}, {"记忆向量", "gone"}};
  });
  std::vector<AgentModelRow> rows = app_->AgentModels();
  // Every slot gets a row, whether or not a choice is stored for it; only three have one here.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows.front().agent, "接待");
  EXPECT_EQ(rows.back().agent, "记忆向量");
  // Organisation models come first and are not filtered by name, so bge-embed is offered for chat
  // too. Of the stored entries only gpt has text, is on and has a token.
  EXPECT_THAT(optionIDs(row(rows, "接待")), ElementsAre("member:team/Qwen3-32B", "member:bge-embed", "gpt"));
  EXPECT_EQ(row(rows, "接待").modelID, "member:team/Qwen3-32B");
  EXPECT_EQ(row(rows, "接待").options[2].name, "gpt name");
  // The painting and vector slots offer stored entries with the matching flag and no organisation
  // models.
  EXPECT_THAT(optionIDs(row(rows, "配图")), ElementsAre("painter"));
  EXPECT_EQ(row(rows, "配图").modelID, "painter");
  EXPECT_THAT(optionIDs(row(rows, "记忆向量")), ElementsAre("vec"));
  EXPECT_EQ(row(rows, "记忆向量").modelID, "");  // the stored choice names no usable model

  setState([](session::State& st) { st.OfficialOff = true; });
  rows = app_->AgentModels();
  EXPECT_THAT(optionIDs(row(rows, "接待")), ElementsAre("gpt"));
  EXPECT_EQ(row(rows, "接待").modelID, "");
}

TEST_F(ModelSettingsTest, EveryRefusalOfASlotChoice) {
  struct Row {
    std::string slot, model, want;
  } rows[] = {
      {"没有的", "gpt", "没有这个 Agent"},
      {"配图", "member:team/Qwen3-32B", "组织模型不能用于配图或记忆向量"},
      {"记忆向量", "member:bge-embed", "组织模型不能用于配图或记忆向量"},
      {"配图", "gpt", "这个模型不能出图或已关闭"},
      {"记忆向量", "gpt", "这个模型不能出向量或已关闭"},
      {"接待", "no-token", "这个模型不能对话或已关闭"},
      {"接待", "off-text", "这个模型不能对话或已关闭"},
      {"接待", "vec", "这个模型不能对话或已关闭"},
  };
  // Organisation models are refused for the painting and vector slots whatever they can do,
  // bge-embed included. no-token gets the same message as a model that is off, since a blank token
  // makes it unusable.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.slot + " " + r.model);
    EXPECT_THAT(app_->SetAgentModel(r.slot, r.model), HasMessage(r.want));
  }
  EXPECT_TRUE(app_->snapshot().AgentModels.empty());

  setState([](session::State& st) { st.OfficialOff = true; });
  // The same pair is accepted while the route is on, so the refusal comes from the switch alone.
  EXPECT_THAT(app_->SetAgentModel("接待", "member:team/Qwen3-32B"), HasMessage("组织模型已关闭或不可用"));
  EXPECT_TRUE(app_->snapshot().AgentModels.empty());
}

TEST_F(ModelSettingsTest, StoringAndClearingASlot) {
  core::Result<std::vector<AgentModelRow>> rows = app_->SetAgentModel(" 记忆向量 ", "vec");
  ASSERT_THAT(rows, IsOk());
  // The returned rows already contain the new choice, so the page needs no second call. The slot
  // name was given with blanks around it and is stored without them.
  EXPECT_EQ(row(*rows, "记忆向量").modelID, "vec");
  ASSERT_THAT(app_->SetAgentModel("接待", " member:team/Qwen3-32B "), IsOk());
  EXPECT_EQ(app_->snapshot().AgentModels,
            (std::map<std::string, std::string>{{"接待", "member:team/Qwen3-32B"}, {"记忆向量", "vec"}}));
  ASSERT_THAT(app_->SetAgentModel("记忆向量", ""), IsOk());
  ASSERT_THAT(app_->SetAgentModel("接待", ""), IsOk());
  // Clearing must erase the key; a slot kept with a blank value would leave the map non-empty.
  EXPECT_TRUE(app_->snapshot().AgentModels.empty());
}

}  // namespace
}  // namespace tevako::app
