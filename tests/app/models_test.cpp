// Model ids: usable ids and the fallback of the current model, the agent
// slots' rule, the organisation's reserved ids and Qwen pick, and the
// listing of an organisation endpoint's models.
#include "app/models.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/agent/init.h"
#include "support/fake_server.h"
#include "support/matchers.h"
#include "support/test_ca.h"

namespace tevako::app {
namespace {

using ::testing::ElementsAre;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// Builds a stored model whose ID, Name and Model are the same text, so an expected id in a row
// names exactly one entry. The address and token are filled in, which leaves the flags alone to
// decide whether it is usable. The flags are positional: text, image, paint, vector, off.
session::LLM entry(std::string id, bool text, bool image = false, bool paint = false, bool vector = false,
                   bool off = false) {
  session::LLM m;
  m.ID = id;
  m.Name = id;
  m.Model = id;
  m.BaseURL = "https://m.example/v1";
  m.Token = "k";
  m.Text = text;
  m.Image = image;
  m.Paint = paint;
  m.Vector = vector;
  m.Off = off;
  return m;
}

TEST(ModelIdsTest, ModelOnAndKnownModel) {
  session::State st;
  // The order matters for the fallback rows below: "vec" and "off-text" come first and must both
  // be skipped, so the first usable stored model is "painter" and not "gpt".
  st.Models = {entry("vec", false, false, false, true), entry("off-text", true, false, false, false, true),
               entry("painter", false, false, true), entry("gpt", true)};
  // The empty id, "official" and ids starting with "member:" count as on without an entry in
  // Models; padding is trimmed first. The other ids have to be found in the stored list.
  EXPECT_TRUE(modelOn("", st));
  EXPECT_TRUE(modelOn(" official ", st));
  EXPECT_TRUE(modelOn("member:x", st));
  EXPECT_FALSE(modelOn("vec", st));       // vector-only is never on
  EXPECT_FALSE(modelOn("off-text", st));  // switched off
  EXPECT_TRUE(modelOn("painter", st));
  EXPECT_FALSE(modelOn("unknown", st));

  // The first brief has a label that differs from its id, so a fallback that returned the label
  // "Qwen3" instead of "member:a/Qwen3" would show up.
  std::vector<ModelBrief> briefs = {{"member:a/Qwen3", "Qwen3"}, {"member:b", "b"}};
  struct Row {
    const char* name;
    std::string id;
    std::vector<ModelBrief> briefs;
    bool officialOff;
    std::string want;
  } rows[] = {
      {"official becomes the first brief", "official", briefs, false, "member:a/Qwen3"},
      {"official without briefs stays", "official", {}, false, "official"},
      {"a listed member id stays", "member:b", briefs, false, "member:b"},
      {"an unlisted member id becomes the first brief", "member:c", briefs, false, "member:a/Qwen3"},
      {"a member id without briefs stays", "member:c", {}, false, "member:c"},
      {"a stored model stays", "gpt", briefs, false, "gpt"},
      {"route off: first usable stored model", "member:b", briefs, true, "painter"},
      {"vector-only falls back", "vec", {}, false, "painter"},
      {"unknown with briefs: first brief", "nope", briefs, false, "member:a/Qwen3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own copy, so that OfficialOff set by one row does not reach the next.
    session::State s = st;
    s.OfficialOff = r.officialOff;
    // With the route off even the listed "member:b" is not kept: the briefs are passed over and
    // the stored models are searched, which gives "painter".
    EXPECT_EQ(knownModel(r.id, r.briefs, s), r.want);
  }
  // With the route off and a vector-only model stored, nothing is left to fall back on. The result
  // is then the empty id, neither "vec" nor the id asked for.
  session::State bare;
  bare.OfficialOff = true;
  bare.Models = {entry("vec", false, false, false, true)};
  EXPECT_EQ(knownModel("member:x", {}, bare), "");
}

TEST(ModelIdsTest, SlotsAndTheirModels) {
  kernel::agent::Init();
  // The lookup trims the name and returns an optional, so an unknown slot is an empty result and
  // not an error.
  ASSERT_TRUE(findSlot(" 配图 ").has_value());
  EXPECT_TRUE(findSlot("配图")->Image);
  EXPECT_TRUE(findSlot("记忆向量")->Vector);
  EXPECT_FALSE(findSlot("没有的").has_value());

  Slot text{"接待", "", false, false};
  Slot paint{"配图", "", true, false};
  session::LLM noToken = entry("t", true);
  // A token of blanks counts as no token, even though the entry is otherwise a good text model.
  noToken.Token = " ";
  EXPECT_FALSE(usableFor(text, noToken));
  EXPECT_FALSE(usableFor(paint, entry("p", false, false, true, false, true)));  // off
  EXPECT_TRUE(usableFor(paint, entry("p", false, false, true)));
  // The reserved id "official" is refused for a slot although this entry has text, an address and
  // a token.
  EXPECT_FALSE(usableFor(text, entry("official", true)));

  session::State st;
  st.Models = {entry("p", false, false, true), entry("t", true)};
  // AgentModels maps a slot's name to a model id, and the id is trimmed before the search, so " p
  // " finds "p". The second slot names an entry that exists but does not fit it.
  st.AgentModels = {{"配图", " p "}, {"接待", "p"}};
  ASSERT_TRUE(agentModelOf(paint, st).has_value());
  EXPECT_EQ(agentModelOf(paint, st)->ID, "p");
  // An unfit choice yields nothing rather than another model: "t" could serve this slot, yet it is
  // not substituted.
  EXPECT_FALSE(agentModelOf(text, st).has_value());  // a painter cannot chat
}

TEST(OrgModelsTest, ReservedIdsLabelsAndBriefs) {
  EXPECT_TRUE(isMemberModelID(" member:x"));
  // Only the prefix is tested here, so an id with no name behind it still counts as a member id;
  // memberModelName is what turns it down.
  EXPECT_TRUE(isMemberModelID("member:"));
  // The flag in the pair tells whether the id is a valid reserved one, and the name may be empty
  // even then: "official" gives an empty name with true, while "member:" and "gpt" give an empty
  // name with false. Callers need the flag to tell these apart.
  EXPECT_EQ(memberModelName("member:"), std::make_pair(std::string(), false));
  EXPECT_EQ(memberModelName(" official "), std::make_pair(std::string(), true));
  EXPECT_EQ(memberModelName("member: team/Qwen3 "), std::make_pair(std::string("team/Qwen3"), true));
  EXPECT_EQ(memberModelName("gpt"), std::make_pair(std::string(), false));
  // The match ignores case and outer blanks, and a Qwen name for embeddings is not a chat model.
  EXPECT_TRUE(isMemberQwenChat(" Qwen3-32B "));
  EXPECT_FALSE(isMemberQwenChat("qwen3-embedding"));
  EXPECT_FALSE(isMemberQwenChat("bge"));
  EXPECT_EQ(memberModelLabel("team/Qwen3-32B"), "Qwen3-32B");
  // Cutting at the slash would leave an empty label here, so the whole name is kept.
  EXPECT_EQ(memberModelLabel("team/"), "team/");
  // The id keeps the full name and only the label loses "team/", so a chosen brief still leads
  // back to the name the endpoint knows.
  std::vector<ModelBrief> briefs = memberBriefsFromNames({"team/Qwen3-32B", "bge-embed"});
  EXPECT_THAT(briefs, ElementsAre(ModelBrief{"member:team/Qwen3-32B", "Qwen3-32B"},
                                  ModelBrief{"member:bge-embed", "bge-embed"}));
  EXPECT_THAT(filterMemberQwenBriefs(briefs), ElementsAre(ModelBrief{"member:team/Qwen3-32B", "Qwen3-32B"}));
}

TEST(OrgModelsTest, TheQwenPick) {
  std::vector<std::string> names = {"team/Qwen3-32B", "bge-embed"};
  struct Row {
    const char* name;
    std::vector<std::string> names;
    std::string preferred;
    std::string official;
    std::string want;
  } rows[] = {
      {"label match", names, "Qwen3-32B", "", "team/Qwen3-32B"},
      {"preferred no Qwen chat name: first Qwen", names, "qwen3-embed", "", "team/Qwen3-32B"},
      {"official model next", {"a/qwen-max", "b/qwen-plus"}, "", "qwen-plus", "b/qwen-plus"},
      {"no names: preferred itself", {}, "qwen-plus", "", "qwen-plus"},
      {"no Qwen at all", {"gpt", "bge-embed"}, "", "", ""},
      {"exact name", {"x/qwen-a", "qwen-a"}, "qwen-a", "", "x/qwen-a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The preferred name is tried first, then the official one, then the first Qwen chat name.
    // Names are compared by label too and list order decides: in the last row "x/qwen-a" wins over
    // the later, identical "qwen-a", because its label already matches.
    EXPECT_EQ(pickMemberQwenNameWith(r.names, r.preferred, r.official), r.want);
  }
}

// The fake endpoint's certificate comes from the test CA, so a client without this CA file would
// fail the handshake before any reply could be checked.
httpx::Client trusting() {
  httpx::Settings s;
  s.caFile = tevako::testing::testCa().caCertPath;
  return httpx::Client(s);
}

TEST(OrgModelsTest, ListingTheEndpointsModels) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  // The ids are trimmed, then blanks and repeats are dropped in order: " a ", "a", "" and "b" come
  // out as "a", "b".
  srv.on("GET", "/ok/v1/models", [](const auto&, auto& res) {
    res.set_content(R"({"data":[{"id":" a "},{"id":"a"},{"id":""},{"id":"b","owned_by":"x"}]})", "application/json");
  });
  srv.on("GET", "/down/v1/models", [](const auto&, auto& res) { res.status = 503; });
  srv.on("GET", "/refused/v1/models", [](const auto&, auto& res) {
    res.status = 401;
    res.set_content(" bad key \n", "text/plain");
  });
  srv.on("GET", "/garbage/v1/models", [](const auto&, auto& res) { res.set_content("<html>", "text/html"); });
  auto ctx = core::Context::background();
  // The trailing slash of the address must not double up, since the fake serves exactly
  // "/ok/v1/models", and the blanks around the key must not reach the header.
  core::Result<std::vector<std::string>> ok = fetchInferenceModels(ctx, srv.url("/ok/v1/"), " key ", trusting());
  ASSERT_THAT(ok, IsOk());
  EXPECT_THAT(*ok, ElementsAre("a", "b"));
  EXPECT_EQ(srv.requests().at(0).header("Authorization"), "Bearer key");
  // An empty error body leaves only the status to report; the 401 below has a body, so its trimmed
  // text is reported instead.
  EXPECT_THAT(fetchInferenceModels(ctx, srv.url("/down/v1"), "k", trusting()),
              HasMessage("拉取组织模型列表失败: 503 Service Unavailable"));
  EXPECT_THAT(fetchInferenceModels(ctx, srv.url("/refused/v1"), "k", trusting()),
              HasMessage("拉取组织模型列表失败: bad key"));
  EXPECT_THAT(fetchInferenceModels(ctx, srv.url("/garbage/v1"), "k", trusting()),
              HasMessage(::testing::StartsWith("模型列表无法解析: ")));
  // A blank address is refused before any request is made.
  EXPECT_THAT(fetchInferenceModels(ctx, " ", "k", trusting()), HasMessage("缺少推理地址或成员 Key"));
  EXPECT_THAT(fetchInferenceModels(ctx, "https://127.0.0.1:1/v1", "k", trusting()),
              HasMessage(::testing::StartsWith("拉取组织模型列表失败: ")));
  // The four requests are ok, down, refused and garbage. The blank address and the closed port
  // never reached this server.
  EXPECT_EQ(srv.requests().size(), 4u);
}

}  // namespace
}  // namespace tevako::app
