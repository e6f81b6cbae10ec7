/*
 * Tests the picture tools through Paint, which takes an environment and a tool call, and through
 * the helpers that collect reference images. The base fixture supplies the environment, a
 * temporary site and a fake generator; a test sets the generator's data, type or error, makes a
 * call, and then looks at the reply, the files and the traces. Unless painter() or the test itself
 * installs a generator, Paint has no model to draw with. The last test uses a real model client
 * against a local server instead.
 */
#include "kernel/tool/capability/paint.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "image_fixture.h"
#include "support/fake_server.h"

namespace tevako::kernel::tool::capability {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

llm::ToolCall call(std::string name, std::map<std::string, std::string> args = {}) {
  return llm::ToolCall{"c1", std::move(name), std::move(args)};
}

// An image with a prompt and an empty src is what counts as an open placeholder. The prompt goes
// into the attribute unescaped, so it must not contain a double quote.
std::string placeholderPage(const std::string& prompt) {
  return R"(<html><body><img data-image-prompt=")" + prompt + R"(" src=""></body></html>)";
}

class PaintTest : public ImageSiteTest {};

TEST_F(PaintTest, RefusalsAndModelList) {
  EXPECT_THAT(Paint(&env_, call("drawsomething")), HasMessage("配图没有这个函数"));
  EXPECT_THAT(Paint(&env_, call("paintfile", {{"path", "  "}})), HasMessage("没有文件路径"));
  EXPECT_THAT(Paint(&env_, call("generateimage", {{"prompt", " "}})), HasMessage("没有画面描述"));
  // A model is needed to generate; nothing is written without one.
  EXPECT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), HasMessage("没有可用的生图模型"));
  EXPECT_FALSE(has("物料/图片"));

  EXPECT_EQ(*Paint(&env_, call("listpaintmodels")), "没有可用的生图模型。请在配置里添加或打开带出图能力的模型。");
  // A missing callback and one that returns an empty list must give the same answer.
  env_.PaintNames = [] { return std::vector<std::string>{}; };
  EXPECT_EQ(*Paint(&env_, call("listpaintmodels")), "没有可用的生图模型。请在配置里添加或打开带出图能力的模型。");
  env_.PaintNames = [] { return std::vector<std::string>{"画师一号", "img-2"}; };
  EXPECT_EQ(*Paint(&env_, call("listpaintmodels")), "可用生图模型：画师一号、img-2");
}

TEST_F(PaintTest, GenerateImageWritesTheDefaultFileAndOverwritesIt) {
  painter();
  // The prompt is trimmed before it is hashed, so " abc " and "abc" share one file name, made from
  // the first eight hex digits of the hash.
  auto first = Paint(&env_, call("generateimage", {{"prompt", " abc "}}));
  ASSERT_THAT(first, IsOk());
  // SHA-256 of "abc" begins ba7816bf.
  EXPECT_EQ(*first, "已生图，页面地址 /static/配图-ba7816bf.png");
  EXPECT_EQ(site("物料/图片/配图-ba7816bf.png"), "PNGDATA");
  EXPECT_THAT(traces_, ElementsAre("生图|abc\n已写入 物料/图片/配图-ba7816bf.png"));

  gen_->data = "SECOND";
  // The extension follows the type the model returned, so the same prompt now lands in a .jpg
  // beside the .png. Only the third call, with PNG again, overwrites the first file.
  gen_->mime = "image/jpeg";
  EXPECT_EQ(*Paint(&env_, call("generateimage", {{"prompt", "abc"}})), "已生图，页面地址 /static/配图-ba7816bf.jpg");
  gen_->mime = "image/png";
  ASSERT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), IsOk());
  EXPECT_EQ(site("物料/图片/配图-ba7816bf.png"), "SECOND");

  // A path elsewhere is answered with the path itself; a sub-folder of the
  // picture folder is dropped from the address.
  EXPECT_EQ(*Paint(&env_, call("generateimage", {{"prompt", "logo"}, {"path", "物料/logo.png"}})),
            "已生图，页面地址 物料/logo.png");
  EXPECT_EQ(*Paint(&env_, call("generateimage", {{"prompt", "x"}, {"path", "物料/图片/横幅/a.png"}})),
            "已生图，页面地址 /static/a.png");
  EXPECT_EQ(site("物料/logo.png"), "SECOND");
  // The store handle carries no tags: no ledger step was recorded.
  EXPECT_FALSE(has("ops"));
}

TEST_F(PaintTest, GenerateImageOnAPageFillsItsPlaceholders) {
  painter();
  // The extension in capitals still marks the path as a page. The page is then not overwritten by
  // a picture: its own placeholder supplies the prompt, and the one in the call is not used.
  put("网页/首页.HTML", placeholderPage("海边日落"));
  auto reply = Paint(&env_, call("generateimage", {{"prompt", "ignored"}, {"path", "网页/首页.HTML"}}));
  ASSERT_THAT(reply, IsOk());
  EXPECT_THAT(gen_->prompts, ElementsAre("海边日落"));
  EXPECT_THAT(*reply, StartsWith("已配图 /static/配图-"));
  EXPECT_THAT(site("网页/首页.HTML"), HasSubstr(R"(src="/static/配图-)"));
  // The filled src closes the placeholder, so a repeated call has nothing to draw.
  EXPECT_EQ(*Paint(&env_, call("paintfile", {{"path", "网页/首页.HTML"}})), "没有需要补的占位。");
}

TEST_F(PaintTest, FailedGenerationChangesNothingAndMarksAnUnreachableServiceDown) {
  painter();
  // An earlier picture for the same prompt is put in place first, to show that a failed run leaves
  // it untouched.
  put("物料/图片/配图-ba7816bf.png", "OLD");
  gen_->error = "dial tcp 127.0.0.1:9: connect: connection refused";
  EXPECT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), HasMessage(gen_->error));
  EXPECT_EQ(site("物料/图片/配图-ba7816bf.png"), "OLD");
  // A refused connection is recorded both in the environment and in the constraints of the state.
  // The later cases need both flags cleared first, or the check for no outage would read the old
  // value.
  EXPECT_TRUE(env_.PaintDown);
  EXPECT_TRUE(state_.Constraints.PaintDown);
  EXPECT_THAT(traces_, ElementsAre("生图失败|fake-paint\nabc\n" + gen_->error));

  // A refusal of the model is not an outage; an empty picture is a failure.
  env_.PaintDown = state_.Constraints.PaintDown = false;
  gen_->error = "内容不合规";
  EXPECT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), HasMessage("内容不合规"));
  EXPECT_FALSE(env_.PaintDown);
  gen_->error.clear();
  gen_->data.clear();
  EXPECT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), HasMessage("生图接口没有返回图片"));
  EXPECT_EQ(site("物料/图片/配图-ba7816bf.png"), "OLD");
}

TEST_F(PaintTest, GenerateImageNeverWritesOverTheProgramsOwnFiles) {
  painter();
  // These stand for the database, the ledger folder, a page's hidden side file and the cache. A
  // picture written there would destroy the program's own data.
  for (const char* path : {"site.db", "ops/x.png", "网页/.a.html.page.json", "cache/x.png"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}, {"path", path}})),
                HasMessage(std::string("生图不能写到程序自用的目录或文件：") + path));
  }
  // The path is checked before the model is asked, so a refused call costs no generation.
  EXPECT_TRUE(gen_->prompts.empty());
}

TEST_F(PaintTest, PaintPendingFillsEightPagesInNameOrder) {
  painter();
  // Ten open pages exceed the eight handled per call. Of the two extra files, old.htm is not
  // scanned because of its extension, and done.html already has a src.
  for (int i = 0; i < 10; ++i) put("网页/p" + std::to_string(i) + ".html", placeholderPage("图" + std::to_string(i)));
  put("网页/old.htm", placeholderPage("不扫"));
  put("网页/done.html", "<img src=\"/static/a.png\" data-image-prompt=\"有了\">");
  auto reply = Paint(&env_, call("paintpending"));
  ASSERT_THAT(reply, IsOk());
  std::vector<std::string> lines;
  // Splits the reply at newlines. The condition includes the end of the text, so the last line
  // needs no newline, while a stray one at the end would add an empty line and break the count of
  // nine.
  for (size_t at = 0; at <= reply->size();) {
    size_t nl = reply->find('\n', at);
    if (nl == std::string::npos) nl = reply->size();
    lines.push_back(reply->substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 9u) << *reply;
  for (int i = 0; i < 8; ++i) EXPECT_THAT(lines[i], StartsWith("网页/p" + std::to_string(i) + ".html：已配图 "));
  EXPECT_EQ(lines[8], "还有页面带占位，下一轮再补");
  EXPECT_EQ(gen_->prompts.size(), 8u);
  EXPECT_THAT(site("网页/p9.html"), HasSubstr(R"(src="")"));
  EXPECT_THAT(site("网页/old.htm"), HasSubstr(R"(src="")"));

  // The next call finishes the rest; then nothing is left.
  ASSERT_THAT(Paint(&env_, call("paintpending")), IsOk());
  // old.htm still has its placeholder at this point, which confirms that the scan covers .html
  // files only.
  EXPECT_EQ(*Paint(&env_, call("paintpending")), "网页目录里没有未处理的配图占位。");
}

TEST_F(PaintTest, PaintPendingWithoutAModelSaysSoPerPage) {
  put("网页/a.html", placeholderPage("x"));
  // The lack of a model is reported within a successful reply. The path appears twice because the
  // page's own message, which already names it, is put behind the page prefix.
  EXPECT_EQ(*Paint(&env_, call("paintpending")), "网页/a.html：网页/a.html 还有 1 处配图占位未处理，没有可用生图模型。");
}

std::string dataURL(const std::string& bytes) { return "data:image/png;base64," + core::base64Encode(bytes); }

TEST_F(PaintTest, ReferenceImagesInlineFirstThenFilesFromTheSiteOnly) {
  put("物料/a.png", "FILE-A");
  put("物料/b.png", "FILE-B");
  put("物料/empty.png", "");
  // One byte over 4 MiB, so the file is left out.
  put("物料/big.png", std::string(4 * 1024 * 1024 + 1, 'x'));
  // The file is actually written, so its absence from the result shows that the path was refused
  // for leaving the site, not that nothing was found there.
  tmp_.write("secret.png", "SECRET");
  env_.User = "参考 [[ref:../secret.png|秘密]] [[ref:物料/empty.png|空]] [[ref:物料/big.png|大]] " + dataURL("ONE") +
              " 还有 物料/a.png";
  auto refs = paintRefs(&env_, "再看 物料/b.png " + dataURL("TWO"));
  // Inline images come first, those of the user's text before those of the prompt, and the site
  // file follows. Checking the size first keeps the indexing below within bounds.
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0], (llm::ImageRef{"image/png", "ONE"}));
  EXPECT_EQ(refs[1], (llm::ImageRef{"image/png", "TWO"}));
  EXPECT_EQ(refs[2], (llm::ImageRef{"image/png", "FILE-A"}));

  // The type is taken from the file's extension in any letter case.
  env_.User = "[[ref:物料/图.JPEG|图]]";
  put("物料/图.JPEG", "JPEG");
  EXPECT_EQ(paintRefs(&env_, "p"), (std::vector<llm::ImageRef>{{"image/jpeg", "JPEG"}}));
}

TEST(PaintMIME, ByExtension) {
  EXPECT_EQ(paintMIME("a/b.GIF"), "image/gif");
  EXPECT_EQ(paintMIME("b.jpg"), "image/jpeg");
  EXPECT_EQ(paintMIME("b.jpeg"), "image/jpeg");
  EXPECT_EQ(paintMIME("b.webp"), "image/webp");
  EXPECT_EQ(paintMIME("b.bmp"), "image/png");
  // A dot in a folder name is not an extension. Without a known extension the type falls back to
  // PNG, as for .bmp.
  EXPECT_EQ(paintMIME("a.dir/b"), "image/png");
}

TEST_F(PaintTest, ReferenceImagesGoToTheModelClientThatTakesThem) {
  tevako::testing::FakeServer srv;
  std::string uploaded;
  // The two endpoints return different bytes, so the written file tells which one the client
  // called. The uploaded image is kept to prove that the reference really went along.
  srv.on("POST", "/v1/images/edits", [&](const httplib::Request& req, httplib::Response& res) {
    uploaded = req.get_file_value("image").content;
    res.set_content(R"({"data":[{"b64_json":")" + core::base64Encode("EDITED") + R"("}]})", "application/json");
  });
  srv.on("POST", "/v1/images/generations", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"b64_json":")" + core::base64Encode("PLAIN") + R"("}]})", "application/json");
  });
  llm::Remote remote;
  remote.BaseURL = srv.url("/v1");
  remote.Name = "gpt-image-1";
  remote.Token = "t";
  // The client settings are captured by copy, and each pick owns a new client built from them.
  env_.Painter = [remote] { return PainterPick{std::make_unique<llm::Remote>(remote), "gpt-image-1"}; };

  env_.User = "照这个改 " + dataURL("REFERENCE");
  ASSERT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), IsOk());
  EXPECT_EQ(site("物料/图片/配图-ba7816bf.png"), "EDITED");
  EXPECT_THAT(uploaded, HasSubstr("REFERENCE"));

  // The same prompt without a reference goes to the plain endpoint and overwrites the same file.
  env_.User = "没有参考图";
  ASSERT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), IsOk());
  EXPECT_EQ(site("物料/图片/配图-ba7816bf.png"), "PLAIN");

  // A generator that takes no references gets the prompt alone.
  painter();
  env_.User = "照这个改 " + dataURL("REFERENCE");
  ASSERT_THAT(Paint(&env_, call("generateimage", {{"prompt", "abc"}})), IsOk());
  EXPECT_THAT(gen_->prompts, ElementsAre("abc"));
}

}  // namespace
}  // namespace tevako::kernel::tool::capability
