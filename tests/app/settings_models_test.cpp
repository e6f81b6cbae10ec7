// Managed models and the model per agent: the preset table, adding,
// changing, switching and deleting entries with the current model id and
// the agent slots following them, and the checked slot choices.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/bind.h"
#include "app/presets.h"
#include "app/settings.h"
#include "core/json.h"
#include "session/state.h"
#include "support/matchers.h"
#include "support/run_dir.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// The order is pinned in three ways: the row count, the vendors by first appearance, and nine rows
// checked by index. A row put in near the top therefore fails the count and shifts the later spots
// as well, so both need updating together.
TEST(ModelPresetTest, FiftyRowsInTheirFixedOrder) {
  std::span<const ModelPreset> rows = modelPresets();
  ASSERT_EQ(rows.size(), 50u);
  std::vector<std::string> vendors;
  for (const ModelPreset& p : rows) {
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.name, p.model);
    // No preset claims painting. An entry gets Paint from the flags passed to AddModel, as the
    // gemini-3-pro-image case further down shows.
    EXPECT_FALSE(p.paint);
    EXPECT_TRUE(p.text || p.vector);
    // Each vendor is noted once, at its first row. The list below therefore fixes the order in
    // which vendors first turn up, not that their rows stand next to each other.
    if (std::find(vendors.begin(), vendors.end(), p.vendor) == vendors.end()) vendors.push_back(p.vendor);
  }
  EXPECT_THAT(vendors, ElementsAre("OpenAI", "DeepSeek", "通义千问", "本地vLLM", "Kimi", "智谱", "Claude", "Gemini",
                                   "Google AI Studio", "本地向量", "Ollama", "Jina", "硅基流动"));
  struct Row {
    size_t index;
    const char* id;
    const char* model;
    const char* baseURLEnd;
    bool text, image, video, vector;
  } spots[] = {
      {0, "openai-gpt-6-astra", "gpt-6-astra", "/v1", true, true, false, false},
      {6, "deepseek-flash", "deepseek-flash", ".com", true, false, false, false},
      {9, "qwen3.8-flash", "qwen3.8-flash", "/compatible-mode/v1", true, true, true, false},
      {11, "local-qwen3.8-27b-fp8", "Qwen3.8-27B-FP8", "/v1", true, true, false, false},
      {16, "glm-5.3", "glm-5.3", "/api/paas/v4", true, false, false, false},
      {24, "gemini-3.8-flash", "gemini-3.8-flash", "/v1beta", true, true, true, false},
      {38, "text-embedding-004", "text-embedding-004", "/v1beta", false, false, false, true},
      {41, "ollama-bge-m3", "bge-m3", "http://127.0.0.1:11434/v1", false, false, false, true},
      {49, "siliconflow-bge-large-zh", "BAAI/bge-large-zh-v1.5", "/v1", false, false, false, true},
  };
  // Only the end of each address is compared. Row 41 lists its whole address, and the equality
  // check after the loop also rules out anything in front of it.
  for (const Row& r : spots) {
    SCOPED_TRACE(r.id);
    const ModelPreset& p = rows[r.index];
    EXPECT_EQ(p.id, r.id);
    EXPECT_EQ(p.model, r.model);
    EXPECT_TRUE(p.baseURL.ends_with(r.baseURLEnd)) << p.baseURL;
    EXPECT_EQ((std::vector<bool>{p.text, p.image, p.video, p.vector}),
              (std::vector<bool>{r.text, r.image, r.video, r.vector}));
  }
  EXPECT_EQ(rows[41].baseURL, "http://127.0.0.1:11434/v1");
  // The result is compared as a pointer, so findPreset must return the row inside the table that
  // modelPresets spans, not a copy.
  EXPECT_EQ(findPreset("openai-gpt-6-sol"), &rows[1]);
  // The lookup matches the id exactly and does not trim. AddModel accepts " deepseek-flash " in a
  // later test, so blanks have to be removed before the id gets here.
  EXPECT_EQ(findPreset(" openai-gpt-6-sol"), nullptr);
  // The whole string is compared, so the key order counts too. Here paint comes between image and
  // video, while the AddModel and UpdateModel arguments put it last.
  EXPECT_EQ(toJson(rows[6]), R"({"id":"deepseek-flash","vendor":"DeepSeek","name":"deepseek-flash",)"
                             R"("baseURL":"https://api.deepseek.com","model":"deepseek-flash","text":true,)"
                             R"("image":false,"paint":false,"video":false,"vector":false})");
}

// Builds a stored entry whose fields derive from its id: "glm-5.3" gets the name "glm-5.3-name"
// and the model "glm-5.3-model". The presets use other values, so a field that still has its
// suffix was not filled in from a preset.
session::LLM entry(std::string id, std::string token, bool text, bool off = false) {
  session::LLM m;
  m.ID = std::move(id);
  m.Name = m.ID + "-name";
  m.BaseURL = "https://models.example/v1";
  m.Model = m.ID + "-model";
  m.Token = std::move(token);
  m.Text = text;
  m.Off = off;
  return m;
}

// Keeps the stored order, so an ElementsAre check on the result covers positions as well as
// membership.
std::vector<std::string> ids(const session::State& st) {
  std::vector<std::string> out;
  for (const auto& m : st.Models) out.push_back(m.ID);
  return out;
}

// The organisation route is on in these tests but nobody is signed in at
// the identity provider, so the organisation offers no models.
class ManagedModelsTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override { app_.startup(nullptr); }
  // Replaces the whole state: the callback ignores the state it is handed and returns the prepared
  // one. A failed assertion here leaves only this helper, and the calling test carries on.
  void install(session::State st) { ASSERT_THAT(app_.update([&](session::State) { return st; }), IsOk()); }
  // Reads through session::Load instead of asking app_, so the checks see what the app stored. A
  // failed load comes back as a default State and does not stop the test.
  session::State saved() { return session::Load().valueOr(session::State{}); }
  App app_;
};

TEST_F(ManagedModelsTest, AddingChecksItsInputAndKeepsOneEntryPerPreset) {
  struct Row {
    const char* name;
    const char* preset;
    const char* token;
    bool anyCap;
    const char* error;
  } rows[] = {
      {"unknown preset", "nope", "tok", true, "请选择模型"},
      {"blank preset", " ", "tok", true, "请选择模型"},
      {"blank token", "deepseek-flash", "  ", true, "请填写 token"},
      {"no capability", "deepseek-flash", "tok", false, "请至少选择一种能力"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // anyCap fills the text argument and the other four capabilities are false, so a false row
    // asks for no capability at all.
    EXPECT_THAT(app_.AddModel(r.preset, r.token, r.anyCap, false, false, false, false), HasMessage(r.error));
  }
  // A refused call must not leave a half-made entry behind.
  EXPECT_THAT(saved().Models, IsEmpty());

  // The first model becomes the current one; later ones leave it.
  ASSERT_THAT(app_.AddModel(" deepseek-flash ", " sk-one ", true, false, false, false, false), IsOk());
  ASSERT_THAT(app_.AddModel("gemini-3-pro-image", "g-key", true, true, false, false, true), IsOk());
  session::State st = saved();
  EXPECT_EQ(st.Model, "deepseek-flash");
  EXPECT_THAT(ids(st), ElementsAre("deepseek-flash", "gemini-3-pro-image"));
  // The token went in as " sk-one " and is stored without the blanks around it.
  EXPECT_EQ(st.Models[0].Token, "sk-one");
  EXPECT_EQ(st.Models[0].BaseURL, "https://api.deepseek.com");
  // Paint follows the last argument of the call although the preset row says false: capabilities
  // are the caller's choice, while the address comes from the preset.
  EXPECT_TRUE(st.Models[1].Paint);

  // Adding a preset again overwrites token and capabilities; its switch
  // stays off.
  ASSERT_THAT(app_.update([](session::State x) {
    x.Models[0].Off = true;
    return x;
  }),
              IsOk());
  ASSERT_THAT(app_.AddModel("deepseek-flash", "sk-two", true, true, false, false, false), IsOk());
  st = saved();
  // The repeated preset keeps its place at the front; it is neither appended a second time nor
  // moved behind the other entry.
  EXPECT_THAT(ids(st), ElementsAre("deepseek-flash", "gemini-3-pro-image"));
  EXPECT_EQ(st.Models[0].Token, "sk-two");
  EXPECT_TRUE(st.Models[0].Image);
  EXPECT_TRUE(st.Models[0].Off);
}

TEST_F(ManagedModelsTest, ChoosingAnotherPresetMovesTheEntryAndEverythingThatNamedIt) {
  session::State st;
  // kimi-k3 is already in the list, so moving deepseek-flash to that preset lands on an id in use.
  // Three entries must become two, because ids stay unique.
  st.Models = {entry("deepseek-flash", "sk-0123456789abcdef", true, /*off=*/true), entry("glm-5.3", "z", true),
               entry("kimi-k3", "k", true)};
  st.Model = "deepseek-flash";
  // One slot names the entry that moves and one names a bystander; only the first may change.
  st.AgentModels = {{"接待", "deepseek-flash"}, {"验收", "glm-5.3"}};
  install(st);

  // The masked token the page was shown keeps the stored one.
  const std::string shown = maskSecret("sk-0123456789abcdef");
  ASSERT_THAT(app_.UpdateModel("deepseek-flash", "kimi-k3", shown, true, true, false, false, false), IsOk());
  st = saved();
  EXPECT_THAT(ids(st), ElementsAre("glm-5.3", "kimi-k3"));
  const session::LLM& moved = st.Models[1];
  // Name and address now come from the kimi-k3 preset. Token and Off come from the entry that
  // moved, not from the old kimi-k3 entry, which had the token "k" and was switched on.
  EXPECT_EQ(moved.Name, "kimi-k3");
  EXPECT_EQ(moved.BaseURL, "https://api.moonshot.cn/v1");
  EXPECT_EQ(moved.Token, "sk-0123456789abcdef");
  EXPECT_TRUE(moved.Off);
  EXPECT_TRUE(moved.Image);
  // The current id follows the rename even though the entry is switched off; a rename does not
  // trigger the choice of another model.
  EXPECT_EQ(st.Model, "kimi-k3");
  EXPECT_THAT(st.AgentModels, ElementsAre(Pair("接待", "kimi-k3"), Pair("验收", "glm-5.3")));

  // The same preset: changed in place.
  ASSERT_THAT(app_.UpdateModel("glm-5.3", "glm-5.3", "new", false, false, false, true, false), IsOk());
  st = saved();
  EXPECT_THAT(ids(st), ElementsAre("glm-5.3", "kimi-k3"));
  EXPECT_EQ(st.Models[0].Token, "new");
  EXPECT_TRUE(st.Models[0].Vector);
  EXPECT_FALSE(st.Models[0].Text);
}

TEST_F(ManagedModelsTest, AnEntryOfNoPresetChangesOnlyItsTokenAndCapabilities) {
  session::State st;
  st.Models = {entry("own-1", "t", true)};
  install(st);
  struct Row {
    const char* name;
    const char* id;
    const char* preset;
    const char* token;
    bool anyCap;
    const char* error;
  } rows[] = {
      {"official", " official ", "own-1", "t", true, "不能修改官方模型"},
      {"blank id", "", "own-1", "t", true, "不能修改官方模型"},
      {"blank token", "own-1", "own-1", " ", true, "请填写 token"},
      {"no capability", "own-1", "own-1", "t", false, "请至少选择一种能力"},
      {"unknown id", "own-2", "own-2", "t", true, "没有这个模型"},
      {"unknown other preset", "own-1", "own-9", "t", true, "请选择模型"},
  };
  // own-1 is the only stored entry. Its own id passes as the preset although the table has no such
  // row, whereas a different id, own-9, must be a known preset.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_THAT(app_.UpdateModel(r.id, r.preset, r.token, r.anyCap, false, false, false, false),
                HasMessage(r.error));
  }
  ASSERT_THAT(app_.UpdateModel("own-1", "own-1", "t2", false, true, false, false, false), IsOk());
  ASSERT_THAT(app_.UpdateModel("own-1", "", "t3", false, true, true, false, false), IsOk());
  // The whole entry is compared, so Name, BaseURL and Model must still be the values entry() made.
  // Token and flags are those of the second call; nothing of "t2" remains.
  session::LLM want = entry("own-1", "t3", false);
  want.Image = true;
  want.Video = true;
  EXPECT_THAT(saved().Models, ElementsAre(want));
}

TEST_F(ManagedModelsTest, ThePageSeesManagedModelsWithTheirTokensMasked) {
  session::State st;
  st.Models = {entry("official", "x", true), entry("", "y", true), entry("glm-5.3", "zk-0123456789abcdef", true, true),
               entry("kimi-k3", "short", true)};
  install(st);
  std::vector<ManagedModel> list = app_.ManagedModels();
  // Four entries are stored but only the two with ordinary ids are listed. The reserved id
  // "official" never reaches the page as a managed model.
  ASSERT_EQ(list.size(), 2u);
  // The mask shows the last four characters of a long token: "zk-0123456789abcdef" becomes
  // "******cdef". The entry was stored with Off set, so its final flag, on, is false.
  EXPECT_EQ(list[0], (ManagedModel{"glm-5.3", "glm-5.3-name", "https://models.example/v1", "glm-5.3-model",
                                   "******cdef", true, false, false, false, false, false}));
  // A token as short as "short" shows no tail at all, since four of its five characters would give
  // nearly everything away.
  EXPECT_EQ(list[1].token, "******");
  EXPECT_TRUE(list[1].on);
  EXPECT_EQ(toJson(list[1]), R"({"id":"kimi-k3","name":"kimi-k3-name","baseURL":"https://models.example/v1",)"
                             R"("model":"kimi-k3-model","token":"******","text":true,"image":false,"paint":false,)"
                             R"("video":false,"vector":false,"on":true})");
}

TEST_F(ManagedModelsTest, ThePageCallsTakeTheFormAsItSendsIt) {
  deskshell::Bindings b;
  // The calls below go by name through the bindings, with arguments matched by position in a JSON
  // array, so reordering the C++ parameters would break the page without a compile error.
  app_.bindMethods(b);
  core::Result<std::string> presets = b.call("ModelPresets", core::json::Json::array());
  ASSERT_THAT(presets, IsOk());
  // A bound call returns its result as JSON text, which has to be parsed before its rows can be
  // counted.
  EXPECT_EQ(core::json::parse(*presets)->size(), 50u);
  // preset, token, text, image, video, vector, paint
  ASSERT_THAT(b.call("AddModel", core::json::Json::array({"jina-embeddings-v3", "jina_0123456789abcdef", false, false,
                                                          false, true, false})),
              IsOk());
  // id, preset, token (the mask it was shown), text, image, video, vector, paint
  ASSERT_THAT(b.call("UpdateModel", core::json::Json::array({"jina-embeddings-v3", "jina-embeddings-v3",
                                                             "******cdef", true, false, false, true, false})),
              IsOk());
  // The model was added for vectors only and the update turned text on, so both flags are true
  // here.
  core::Result<std::string> listed = b.call("ManagedModels", core::json::Json::array());
  ASSERT_THAT(listed, IsOk());
  EXPECT_EQ(*listed, R"([{"id":"jina-embeddings-v3","name":"jina-embeddings-v3","baseURL":"https://api.jina.ai/v1",)"
                     R"("model":"jina-embeddings-v3","token":"******cdef","text":true,"image":false,"paint":false,)"
                     R"("video":false,"vector":true,"on":true}])");
  // The update sent the mask "******cdef" back as the token. The full token must survive, or
  // saving an unchanged form would destroy it.
  EXPECT_EQ(saved().Models.at(0).Token, "jina_0123456789abcdef");
}

}  // namespace
}  // namespace tevako::app
