/*
 * Checks the embedding client against a loopback server in its two request forms, the OpenAI one
 * and the Gemini one, which is chosen by the base URL. Each test gets an Embedder from the
 * fixture, calls Embed with a list of texts and compares the vectors, the requests the server
 * recorded and the trace lines. The trace callback writes into the fixture's traces_, which is
 * shared by the embedders of one test and grows until it is cleared.
 */
#include "kernel/llm/embed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "fake_endpoint.h"
#include "support/fake_server.h"
#include "support/matchers.h"

namespace tevako::kernel::llm {
namespace {

using core::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::answer;

const std::string& kGemini = testing::kGeminiBase;

class LlmEmbed : public ::testing::Test {
 protected:
  Embedder embedder(std::string base, std::string model = "text-embedding-3-small") {
    Embedder e;
    e.Remote.BaseURL = std::move(base);
    e.Remote.Name = std::move(model);
    e.Remote.Token = "k";
    // The callback captures the fixture, so an Embedder made here must not be used after the test
    // has ended. Title and body are joined with "|" to let one string check both.
    e.Trace = [this](std::string_view title, std::string_view body) {
      traces_.push_back(std::string(title) + "|" + std::string(body));
    };
    return e;
  }

  core::Context ctx_ = core::Context::background();
  FakeServer srv_;
  std::vector<std::string> traces_;
};

TEST_F(LlmEmbed, OpenAIFormInIndexOrder) {
  // The vectors come back in the order 2, 0, 1 and must be returned sorted by index, so that each
  // stands at the position of its input text.
  srv_.on("POST", "/v1/embeddings",
          answer(200, R"({"data":[{"index":2,"embedding":[2]},{"index":0,"embedding":[0.5,1]},{"index":1,"embedding":[1]}]})"));
  Embedder e = embedder(srv_.baseUrl() + "/v1/");
  const std::string exact(900, 'a');
  // 1000 characters, which are cut to the first 900 plus "…". The text of exactly 900 goes out
  // whole, and the spaces around "  x  " are kept.
  const std::string longer = std::string(999, 'b') + "中";
  auto v = e.Embed(ctx_, {exact, longer, "  x  "}, true);
  ASSERT_THAT(v, IsOk());
  EXPECT_THAT(*v, ElementsAre(Vector{0.5f, 1.0f}, Vector{1.0f}, Vector{2.0f}));
  auto req = srv_.requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer k");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(Json::parse(req.body),
            (Json{{"model", "text-embedding-3-small"}, {"input", {exact, std::string(900, 'b') + "…", "  x  "}}}));
  // The query flag changes nothing in this form.
  ASSERT_THAT(e.Embed(ctx_, {exact, longer, "  x  "}, false), IsOk());
  EXPECT_EQ(srv_.requests().at(1).body, req.body);
  EXPECT_THAT(traces_, ElementsAre("向量请求|text-embedding-3-small 共 3 条", "向量请求|text-embedding-3-small 共 3 条"));
}

TEST_F(LlmEmbed, GeminiFormInBatchesOfAHundred) {
  // Holds the size of each batch in order of arrival. Its length also tells the handler which
  // request it is answering.
  std::vector<size_t> sizes;
  srv_.on("POST", kGemini + "/models/text-embedding-004:batchEmbedContents",
          [&](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            sizes.push_back(body["requests"].size());
            // The second batch fails after the first has succeeded, to show that one bad batch
            // fails the whole call.
            if (sizes.size() == 2) {
              res.status = 500;
              res.set_content(std::string(700, 'z'), "text/plain");
              return;
            }
            Json out = {{"embeddings", Json::array()}};
            for (size_t i = 0; i < body["requests"].size(); ++i) out["embeddings"].push_back({{"values", {i}}});
            res.set_content(out.dump(), "application/json");
          });
  // The Gemini form is chosen by the API's host name anywhere in the base
  // URL; here it stands in the path of the loopback server.
  Embedder e = embedder(srv_.baseUrl() + kGemini + "/", " models/text-embedding-004 ");
  // 250 texts would make batches of 100, 100 and 50.
  std::vector<std::string> texts(250, "t");
  auto bad = e.Embed(ctx_, texts, true);
  EXPECT_THAT(bad, HasMessage("向量接口返回 500：" + std::string(500, 'z') + "…"));
  EXPECT_THAT(sizes, ElementsAre(100u, 100u));  // the third batch is never sent
  // The trace prints the model name with its surrounding spaces, although the request path uses it
  // trimmed.
  EXPECT_THAT(traces_, ElementsAre("向量请求失败| models/text-embedding-004 ：向量接口返回 500：" + std::string(500, 'z') + "…"));

  // This form sends the key in its own header and leaves Authorization out. The model name already
  // starts with "models/", and the prefix must not be added a second time.
  auto req = srv_.requests().at(0);
  EXPECT_EQ(req.header("x-goog-api-key"), "k");
  EXPECT_EQ(req.header("Authorization"), "");
  Json first = Json::parse(req.body)["requests"][0];
  EXPECT_EQ(first, (Json{{"model", "models/text-embedding-004"},
                         {"content", {{"parts", {{{"text", "t"}}}}}},
                         {"taskType", "RETRIEVAL_QUERY"}}));

  srv_.on("POST", kGemini + "/models/text-embedding-004:batchEmbedContents",
          [&](const httplib::Request& req, httplib::Response& res) {
            Json body = Json::parse(req.body);
            // The last argument of Embed decides the task type: true gave RETRIEVAL_QUERY above,
            // false gives RETRIEVAL_DOCUMENT.
            EXPECT_EQ(body["requests"][0]["taskType"], "RETRIEVAL_DOCUMENT");
            Json out = {{"embeddings", Json::array()}};
            for (size_t i = 0; i < body["requests"].size(); ++i) out["embeddings"].push_back({{"values", {1.5}}});
            res.set_content(out.dump(), "application/json");
          });
  auto ok = e.Embed(ctx_, std::vector<std::string>(150, "d"), false);
  ASSERT_THAT(ok, IsOk());
  // 150 texts travel as 100 and 50, and the results of both batches are joined into one list.
  EXPECT_EQ(ok->size(), 150u);
}

TEST_F(LlmEmbed, Failures) {
  Embedder notReady = embedder(srv_.baseUrl());
  notReady.Remote.Name = " ";
  EXPECT_THAT(notReady.Embed(ctx_, {"x"}, false), HasMessage("向量模型地址、名称或 token 不完整"));
  // An empty list is a success with no vectors. It causes neither a request nor a trace line, as
  // the checks below confirm.
  auto none = embedder(srv_.baseUrl()).Embed(ctx_, {}, false);
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_THAT(traces_, IsEmpty());
  EXPECT_THAT(srv_.requests(), IsEmpty());

  // For a JSON error body the message quotes just the error's own text. A 200 reply with fewer
  // vectors than texts is an error too, since the vectors could no longer be matched to their
  // inputs.
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string message;
  } rows[] = {
      {"api error text", 401, R"({"error":{"message":"bad key"}})", "向量接口返回 401：bad key"},
      {"wrong count", 200, R"({"data":[{"index":0,"embedding":[1]}]})", "向量接口返回 1 条，应为 2 条"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    srv_.on("POST", "/embeddings", answer(row.status, row.body));
    // Cleared for each row, because the ElementsAre below expects exactly one line.
    traces_.clear();
    EXPECT_THAT(embedder(srv_.baseUrl()).Embed(ctx_, {"a", "b"}, false), HasMessage(row.message));
    EXPECT_THAT(traces_, ElementsAre("向量请求失败|text-embedding-3-small：" + row.message));
  }
  // Here "data" is a string, so the body is valid JSON of the wrong shape and gives kErrWrongType
  // instead of a bad-JSON error.
  srv_.on("POST", "/embeddings", answer(200, R"({"data":"nope"})"));
  EXPECT_THAT(embedder(srv_.baseUrl()).Embed(ctx_, {"a"}, false), ErrorIs(core::json::kErrWrongType));
  EXPECT_EQ(embedder(srv_.baseUrl(), " m ").Name(), " m ");
}

}  // namespace
}  // namespace tevako::kernel::llm
