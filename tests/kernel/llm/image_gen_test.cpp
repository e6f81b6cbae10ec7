#include "kernel/llm/image_gen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/json.h"
#include "kernel/llm/internal/image_form.h"
#include "kernel/llm/remote.h"
#include "fake_endpoint.h"
#include "support/fake_server.h"
#include "support/matchers.h"

namespace tevako::kernel::llm {
namespace {

using core::json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tevako::testing::ErrorIs;
using tevako::testing::FakeServer;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;
using testing::answer;

const std::string& kGemini = testing::kGeminiBase;

std::string b64(std::string_view s) { return core::base64Encode(s); }

class LlmImages : public ::testing::Test {
 protected:
  Remote endpoint(std::string suffix, std::string model = "gpt-image-1") const {
    Remote r;
    r.BaseURL = srv_.baseUrl() + suffix;
    r.Name = std::move(model);
    r.Token = "sk";
    return r;
  }
  core::Context ctx_ = core::Context::background();
  FakeServer srv_;
};

TEST_F(LlmImages, GeneratesFromAPrompt) {
  srv_.on("POST", "/v1/images/generations", answer(200, R"({"data":[{"b64_json":")" + b64("PNGDATA") + R"("},{"b64_json":"eA=="}]})"));
  auto img = endpoint("/v1/").GenerateImage(ctx_, "  一只猫  ");
  ASSERT_THAT(img, IsOk());
  EXPECT_EQ(img->MIME, "image/png");
  EXPECT_EQ(img->Data, "PNGDATA");
  auto req = srv_.requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer sk");
  EXPECT_EQ(Json::parse(req.body), (Json{{"model", "gpt-image-1"}, {"prompt", "一只猫"}, {"response_format", "b64_json"}, {"n", 1}}));

  EXPECT_THAT(endpoint("/v1").GenerateImage(ctx_, " \n "), HasMessage("没有画面描述"));
  Remote notReady = endpoint("/v1");
  notReady.Token.clear();
  EXPECT_THAT(notReady.GenerateImage(ctx_, "猫"), HasMessage("模型地址、名称或 token 不完整"));
  EXPECT_EQ(srv_.requests().size(), 1u);
}

TEST_F(LlmImages, UploadsTheFirstReferenceAsAnEdit) {
  struct Part {
    std::string name, file, type, content;
  };
  std::vector<Part> parts;
  std::string contentType;
  srv_.on("POST", "/v1/images/edits", [&](const httplib::Request& req, httplib::Response& res) {
    contentType = req.get_header_value("Content-Type");
    parts.clear();
    for (const auto& [name, f] : req.files) parts.push_back({name, f.filename, f.content_type, f.content});
    res.set_content(R"({"data":[{"b64_json":")" + b64("EDITED") + R"("}]})", "application/json");
  });
  struct Row {
    const char* name;
    ImageRef ref;
    std::string file, type;
  } rows[] = {
      {"jpeg", {"image/jpeg", "JPEGBYTES"}, "ref.jpg", "image/jpeg"},
      {"blank type", {"  ", "PNGBYTES"}, "ref.png", "image/png"},
      {"webp", {"image/webp", "W"}, "ref.png", "image/webp"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto img = endpoint("/v1").GenerateImageRefs(ctx_, "换成蓝色", {row.ref, {"image/png", "SECOND"}});
    ASSERT_THAT(img, IsOk());
    EXPECT_EQ(img->Data, "EDITED");
    EXPECT_THAT(contentType, HasSubstr("multipart/form-data; boundary="));
    EXPECT_EQ(srv_.requests().back().header("Authorization"), "Bearer sk");
    // The server sees the fields by name; only the first reference is sent.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].name, "image");
    EXPECT_EQ(parts[0].file, row.file);
    EXPECT_EQ(parts[0].type, row.type);
    EXPECT_EQ(parts[0].content, row.ref.Data);
    EXPECT_EQ(parts[1].name + "=" + parts[1].content, "model=gpt-image-1");
    EXPECT_EQ(parts[2].name + "=" + parts[2].content, "n=1");
    EXPECT_EQ(parts[3].name + "=" + parts[3].content, "prompt=换成蓝色");
    EXPECT_EQ(parts[4].name + "=" + parts[4].content, "response_format=b64_json");
  }
  // The fields go in this order.
  EXPECT_EQ(internal::imageEditBody("B", "m", "p", {"image/jpg", "D"}),
            "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\np\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\nb64_json\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n1\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"ref.jpg\"\r\nContent-Type: image/jpg\r\n\r\n"
            "D\r\n--B--\r\n");
}

TEST_F(LlmImages, GeminiFallsBackToItsOpenAIPaths) {
  const std::string generate = kGemini + "/models/gemini-2.5-flash-image:generateContent";
  srv_.on("POST", generate, answer(401, R"({"error":{"message":"API key not valid"}})"));
  // With references the fallback is an edit under "/openai".
  srv_.on("POST", kGemini + "/openai/images/edits", answer(200, R"({"data":[{"b64_json":")" + b64("FALLBACK") + R"("}]})"));
  Remote r = endpoint(kGemini, " gemini-2.5-flash-image ");
  auto img = r.GenerateImageRefs(ctx_, "海报", {{"", "REF"}, {"image/png", ""}});
  ASSERT_THAT(img, IsOk());
  EXPECT_EQ(img->Data, "FALLBACK");
  auto first = srv_.requests().at(0);
  EXPECT_EQ(first.header("Authorization"), "Bearer sk");
  EXPECT_EQ(first.body,
            R"({"contents":[{"role":"user","parts":[{"inlineData":{"data":")" + b64("REF") +
                R"(","mimeType":"image/png"}},{"text":"海报"}]}],"generationConfig":{"responseModalities":["TEXT","IMAGE"]}})");

  srv_.on("POST", kGemini + "/openai/images/generations", answer(500, std::string(400, 'x')));
  auto failed = r.GenerateImage(ctx_, "海报");
  EXPECT_THAT(failed, HasMessage("生图接口返回 401：API key not valid"));

  srv_.on("POST", generate, answer(200, R"({"candidates":[{"content":{"parts":[{"text":"这是图"},{"inline_data":{"mime_type":"image/webp","data":")" +
                                           b64("WEBP") + R"("}}]}}]})"));
  auto gem = r.GenerateImage(ctx_, "海报");
  ASSERT_THAT(gem, IsOk());
  EXPECT_EQ(gem->MIME, "image/webp");
  EXPECT_EQ(gem->Data, "WEBP");
}

TEST(LlmImageReplies, ParsesBothForms) {
  EXPECT_THAT(parseOpenAIImage(R"({"data":[{"url":"https://x/y.png"}]})"), HasMessage("生图接口没有返回图片"));
  EXPECT_THAT(parseOpenAIImage(R"({"data":[]})"), HasMessage("生图接口没有返回图片"));
  EXPECT_THAT(parseOpenAIImage(R"({"data":[{"b64_json":"!!!"}]})"), ErrorIs(core::kBadBase64));
  EXPECT_THAT(parseOpenAIImage("not json"), ErrorIs(core::json::kErrBadJson));
  EXPECT_THAT(parseGeminiImage(R"({"candidates":[{"content":{"parts":[{"text":"no"}]}}]})"), HasMessage("生图接口没有返回图片"));
  auto g = parseGeminiImage(R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":" "}},{"inlineData":{"data":")" + b64("A") +
                            R"("}}]}}]})");
  ASSERT_THAT(g, IsOk());
  EXPECT_EQ(g->MIME, "image/png");
  EXPECT_EQ(g->Data, "A");
  EXPECT_EQ(apiErrorText(R"({"error":{"message":""}})"), R"({"error":{"message":""}})");
  EXPECT_EQ(apiErrorText(R"({"error":{"message":"配额用完"}})"), "配额用完");
}

TEST(LlmImageRefs, TakesAtMostThreeValidInlineImages) {
  const std::string big(4 * 1024 * 1024 + 1, 'x');
  std::string text = "参考 data:image/png;base64," + b64("one") + " 然后 data:image/jpeg;base64,@@@ 和 " +
                     "data:image/svg+xml;base64," + b64("two").insert(2, "\r\n") + " 大图 data:image/png;base64," + b64(big) +
                     " 再 data:image/webp;base64," + b64("three") + " 多余 data:image/gif;base64," + b64("four");
  EXPECT_THAT(ImageRefsFromText(text), ElementsAre(ImageRef{"image/png", "one"}, ImageRef{"image/svg+xml", "two"},
                                                   ImageRef{"image/webp", "three"}));
  EXPECT_THAT(ImageRefsFromText("data:image/png;base64,AB"), IsEmpty());  // not valid standard Base64
  EXPECT_THAT(ImageRefsFromText("没有图"), IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::llm
