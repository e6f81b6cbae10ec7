/*
 * Exercises image recognition from the tool call to the text handed back. RunRecognizeImage checks
 * the environment, the path, the picture and the chosen model in that order, sends one chat
 * request with the image embedded, and normalizeVisionReply tidies the answer. The fixture puts a
 * usable picture in the site and points the model at a local fake server, so the tests can read
 * what was sent and set what comes back. The refusal cases rely on that order of checks and on no
 * request having reached the server.
 */
#include "kernel/tool/capability/vision.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/tempdir.h"
#include "image_fixture.h"
#include "support/fake_server.h"

namespace tevako::kernel::tool::capability {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

llm::ToolCall recognize(std::string path, std::string task = "") {
  return llm::ToolCall{"c1", "recognizeimage", {{"path", std::move(path)}, {"task", std::move(task)}}};
}

class VisionTest : public ImageSiteTest {
 protected:
  // The defaults describe a call that succeeds; a test then spoils one part at a time.
  VisionTest() {
    put("物料/图片/ok.png", greyPNG(32, 32, 200));
    // The hook reads model_ when it is called, so changes a test makes to model_ later still take
    // effect.
    env_.VisionPick = [this] { return model_; };
    model_.BaseURL = srv_.url("/v1");
    model_.Name = "vl-model";
    model_.Token = "t";
    model_.Vision = true;
    model_.Open = llm::SiteOpener(env_.Dir);
    reply(R"(```json
{"scene":"登录页", "confidence": 0.90, "raw":"<b>&"}
```)");
  }

  // The handler runs after this function has returned, so it keeps its own copy of the text. A
  // later call for the same route takes the place of the earlier answer.
  void reply(const std::string& content) {
    srv_.on("POST", "/v1/chat/completions", [content](const httplib::Request&, httplib::Response& res) {
      res.set_content(nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump(),
                      "application/json");
    });
  }
  size_t requests() const { return srv_.requests().size(); }
  // at() throws when no such request was made, so a missing call fails the test instead of reading
  // past the end.
  nlohmann::json sent(size_t i = 0) const { return nlohmann::json::parse(srv_.requests().at(i).body); }

  tevako::testing::FakeServer srv_;
  llm::Remote model_;
};

std::string refused(const std::string& problem, const std::string& fix) { return "校验未过：" + problem + "。调整：" + fix; }

TEST_F(VisionTest, AsksTheModelWithTheImageAndCompactsItsJSON) {
  auto out = RunRecognizeImage(&env_, recognize(" ./物料/图片/ok.png ", " 读出表单 "));
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, R"({"confidence":0.9,"raw":"\u003cb\u003e\u0026","scene":"登录页"})");

  const nlohmann::json body = sent();
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["content"], kVisionSystemPrompt);
  // The message is searched in its serialized form, so its line break appears as a backslash and
  // an n.
  const std::string user = body["messages"][1].dump();
  // The blanks and the leading ./ of the path are gone, and the model is told the full path under
  // the site folder.
  EXPECT_THAT(user, HasSubstr("识别任务：读出表单\\n图片路径：" + env_.Dir + "/物料/图片/ok.png"));
  EXPECT_THAT(user, HasSubstr("data:image/png;base64,"));
  EXPECT_FALSE(body.contains("tools"));
}

TEST_F(VisionTest, WithoutATaskTheWholeScreenIsDescribed) {
  EXPECT_EQ(buildVisionUserMessage("", "/x/a.png"), "请整体描述这张界面的内容。\n图片路径：/x/a.png");
  EXPECT_EQ(buildVisionUserMessage("判断弹窗", "a.png"), "识别任务：判断弹窗\n图片路径：a.png");
}

TEST_F(VisionTest, RefusalsComeBeforeAnyModelCall) {
  // The null environment has to be caught first, since the later checks read from it.
  EXPECT_THAT(RunRecognizeImage(nullptr, recognize("a.png")), HasMessage("没有执行环境"));
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("  ")),
              HasMessage(refused("recognizeimage 缺少 path", "把图片路径填进 path 再调用。")));
  const std::string notFound =
      "确认路径存在且是 png/jpg/gif/webp/bmp。工具结果里列出的图片路径要原样传进来，不要只写文件名。";
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/none.png")),
              HasMessage(refused("找不到图片 物料/图片/none.png", notFound)));
  // A folder is not an image.
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片")), HasMessage(refused("找不到图片 物料/图片", notFound)));

  // A file outside the site and the screenshot folders is not read.
  tmp_.write("outside.png", greyPNG(8, 8, 200));
  const std::string outside = (tmp_.path() / "outside.png").string();
  EXPECT_THAT(RunRecognizeImage(&env_, recognize(outside)),
              HasMessage(refused("图片不在站点目录或截图缓存里：" + outside,
                                 "只传站点内的相对路径，或工具结果里列出的截图路径。")));
  // The link lies inside the site but leads to the file outside it, so going by its name alone
  // would let that file through.
  fs::create_symlink(tmp_.path() / "outside.png", fs::path(env_.Dir) / "物料/图片/link.png");
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/link.png")), HasMessage(HasSubstr("找不到图片")));

  // Grey 16 is the brightest level that still counts as black.
  put("物料/图片/black.png", greyPNG(64, 48, 16));
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/black.png")),
              HasMessage(StartsWith("校验未过：截图为纯黑画面（空显存缓冲）。调整：窗口虽已激活")));

  model_.Vision = false;
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/ok.png")),
              HasMessage(refused("选中的模型不具备多模态看图能力", "换一个勾了「看图」的模型，或在设置里给当前模型勾上看图。")));
  // Vision is still false here, yet the answer is that no model is available, so the blank token
  // is looked at before the ability to see. A missing hook below ends the same way.
  model_.Token = " ";
  const std::string noModel =
      refused("没有可用的看图模型", "在设置里添加一个勾了「看图」能力的模型并保存，再调用 recognizeimage。");
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/ok.png")), HasMessage(noModel));
  env_.VisionPick = nullptr;
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/ok.png")), HasMessage(noModel));
  // Covers every call above: none of them got as far as the model.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(VisionTest, ScreenshotsOutsideTheSiteAreFoundInTheProgramsOwnFolder) {
  auto folder = core::privateTempDir("quarn-browser-cache");
  ASSERT_THAT(folder, IsOk());
  const std::string shot = *folder + "/vision-test-shot.png";
  ASSERT_TRUE(core::writeFileAtomic(shot, greyPNG(16, 16, 120), 0644).ok());
  // Without a site folder, the program's own screenshot folder is the one place left that can
  // admit the file.
  env_.Dir.clear();
  ASSERT_THAT(RunRecognizeImage(&env_, recognize(shot)), IsOk());
  // The folder is shared by the program and lies outside the test's temporary folder, so the
  // picture is removed by hand.
  fs::remove(shot);
}

TEST_F(VisionTest, ModelFailuresAndReplies) {
  srv_.on("POST", "/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom", "text/plain");
  });
  // Only the prefix is compared, because the rest depends on the server's error.
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/ok.png")), HasMessage(StartsWith("图形识别失败：")));
  // A reply of nothing but blanks is an error of its own, not an empty success.
  reply("  \n ");
  EXPECT_THAT(RunRecognizeImage(&env_, recognize("物料/图片/ok.png")), HasMessage("图形识别没有返回内容"));
  // Prose instead of JSON comes back as it is, trimmed.
  reply("  画面是一个登录框。 ");
  EXPECT_EQ(*RunRecognizeImage(&env_, recognize("物料/图片/ok.png")), "画面是一个登录框。");
}

// A fence is removed first, with or without a language and even with prose around it. What remains
// is rewritten compactly if it parses as JSON: keys sorted, 2.50 as 2.5, the last of two equal
// keys kept, U+2028 escaped. Anything else is returned trimmed, so a reply is not lost for being
// prose.
TEST(NormalizeVisionReply, Table) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"fenced json", "```json\n{\"b\": [1, 2.50], \"a\": {\"y\": 1, \"x\": 2}}\n```", R"({"a":{"x":2,"y":1},"b":[1,2.5]})"},
      {"fence without language", "```{\"a\":1}```", R"({"a":1})"},
      {"text around the fence", "结果如下：\n```json\n{\"a\":\"x\"}\n```\n以上。", R"({"a":"x"})"},
      {"repeated key keeps the last", R"({"a":1,"a":2})", R"({"a":2})"},
      {"separators escaped", "{\"a\":\"\u2028\"}", R"({"a":"\u2028"})"},
      {"prose stays", "  看不清。  ", "看不清。"},
      {"fenced prose", "```\n看不清\n```", "看不清"},
      {"bare number", "0.5", "0.5"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(normalizeVisionReply(r.in), r.want);
  }
}

// A picture is blank when each sampled point has a luminance of 16 or less; one sample at 17 or
// above settles it. In the 16 × 16 case a bright pixel at (1, 1) is seen, while those at (0, 0)
// and (2, 2) fall between the samples. Data that cannot be decoded is not blank, so a damaged file
// is not reported as a black screenshot.
TEST_F(VisionTest, BlankImageRuleSamplesCellCentresByIntegerLuminance) {
  struct Row {
    const char* name;
    std::string bytes;
    bool blank;
  } rows[] = {
      {"black", greyPNG(40, 30, 0), true},
      {"luminance 16", greyPNG(40, 30, 16), true},
      {"luminance 17", greyPNG(40, 30, 17), false},
      // In a 16 × 16 picture the first sample lies at (1, 1).
      {"bright pixel on a sample", greyPNG(16, 16, 0, {{1, 1}}), false},
      {"bright pixel between samples", greyPNG(16, 16, 0, {{0, 0}, {2, 2}}), true},
      {"truncated png", greyPNG(40, 30, 0).substr(0, 60), false},
      {"not an image", "这不是图片", false},
      {"bmp header", "BM" + std::string(60, '\0'), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tmp_.write("img.png", r.bytes);
    EXPECT_EQ(isBlankImage((tmp_.path() / "img.png").string()), r.blank);
  }
  // A file that cannot be read is treated like one that cannot be decoded.
  EXPECT_FALSE(isBlankImage((tmp_.path() / "missing.png").string()));
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
