/*
 * Checks how a conversation becomes the chat request's JSON, above all how image paths named in
 * text turn into attached pictures. The fixture builds a site folder and screenshot folders on
 * disk, and the tests read them through an opener tied to the site. userContent is tested first
 * for limits, notes, scaling and path rules; schemaToChatWithOptions then applies it across a
 * whole message list. Content is a plain string when nothing is attached and an array of parts
 * otherwise, so many checks begin with the JSON type.
 */
#include "kernel/llm/wire.h"

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/files.h"
#include "core/tempdir.h"
#include "images.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::llm {
namespace {

namespace fs = std::filesystem;
using core::json::OrderedJson;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::imageSize;
using tevako::testing::IsOk;
using testing::makeGIF;
using testing::makeJPEG;
using testing::makePNG;

// Closes the text part when at least one image is attached, after any notes about images left out.
// The leading newline is part of the expected text.
constexpr std::string_view kInstruction =
    "\n画面按附件序号分开附在本条消息，每张图前有对应路径，请按序号看圈注，不要混在一起，不要说看不到。";

// A site folder and the program's screenshot folders, all in one temporary
// folder: TEVAKO_DIR and TMPDIR point into it for the test's duration.
class LlmWire : public tevako::testing::TempDirTest {
 protected:
  // The old values must be saved before setenv replaces them, or TearDown would restore the test's
  // own paths.
  void SetUp() override {
    saveEnv("TEVAKO_DIR", oldRun_);
    saveEnv("TMPDIR", oldTmp_);
    ::setenv("TEVAKO_DIR", (tmp_ / "run").c_str(), 1);
    ::setenv("TMPDIR", (tmp_ / "tmp").c_str(), 1);
    fs::create_directories(tmp_ / "site");
    fs::create_directories(tmp_ / "run/cache/browser");
    fs::create_directories(tmp_ / "tmp");
    // The process's private screenshot folder is fixed at its first use,
    // which may have been in an earlier test's (now removed) folder.
    shots_ = core::privateTempDir("quarn-browser-cache").valueOr("");
    // The path stays the same for the whole process, so an earlier test's cleanup may have deleted
    // the folder; creating it again is harmless if it still exists.
    fs::create_directories(shots_);
  }
  void TearDown() override {
    restoreEnv("TEVAKO_DIR", oldRun_);
    restoreEnv("TMPDIR", oldTmp_);
  }

  std::string shots_;  // the private screenshot folder

  // Relative paths such as 物料/p1.png are resolved against this site folder.
  Opener site() const { return SiteOpener((tmp_ / "site").string()); }

  // The bytes inside a data URL of the given MIME type.
  static std::string dataOf(const OrderedJson& imagePart, std::string_view mime) {
    // The prefix is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value. Undecodable base64 becomes an empty string, which then fails the caller's comparison.
    std::string url = imagePart.at("image_url").at("url").get<std::string>();
    std::string head = "data:" + std::string(mime) + ";base64,";
    EXPECT_EQ(url.substr(0, head.size()), head);
    return core::base64Decode(url.substr(head.size())).valueOr("");
  }

 private:
  // An unset variable leaves the slot empty, and restoreEnv then unsets it rather than setting it
  // to "". The value is copied into a string because the pointer from getenv may not survive a
  // later setenv.
  static void saveEnv(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restoreEnv(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> oldRun_, oldTmp_;
};

// Six mentions name five different files. The second 物料/p1.png takes no slot, so p4 is still the
// fourth image and p5 is the one left out with a note.
TEST_F(LlmWire, AttachesAtMostFourImagesWithCaptions) {
  for (int i = 1; i <= 5; ++i) tmp_.write("site/物料/p" + std::to_string(i) + ".png", makePNG(4, 4));
  OrderedJson c = userContent("看 物料/p1.png 物料/p2.png，物料/p3.png，物料/p1.png，物料/p4.png，物料/p5.png", site(), {});
  ASSERT_TRUE(c.is_array());
  // One text part, then a caption and an image for each of the four pictures: 1 + 4 × 2 = 9.
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(c[0].at("type"), "text");
  EXPECT_EQ(c[0].at("text").get<std::string>(),
            "看 物料/p1.png 物料/p2.png，物料/p3.png，物料/p1.png，物料/p4.png，物料/p5.png\n还有图片未附上，一次最多 4 张" +
                std::string(kInstruction));
  // Picture i has its caption at 2i - 1 and its data at 2i, so the fourth sits at 7 and 8. The
  // caption comes first so that the model can tie each picture to its path.
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c[2 * i - 1], (OrderedJson{{"type", "text"}, {"text", "附件画面" + std::to_string(i) + "：物料/p" + std::to_string(i) + ".png"}}));
    EXPECT_EQ(c[2 * i].at("type"), "image_url");
    EXPECT_EQ(dataOf(c[2 * i], "image/png"), tmp_.read("site/物料/p" + std::to_string(i) + ".png"));
    EXPECT_FALSE(c[2 * i].at("image_url").contains("max_pixels"));
  }
}

// Files that look like images but cannot be sent each leave a note in the order they were listed.
// The svg, the blank entry and the txt file are passed over silently.
TEST_F(LlmWire, NotesWhatCannotBeAttached) {
  tmp_.write("site/物料/page.png", "\n  <!DOCTYPE html><html><body>x</body></html>");
  // A real PNG signature keeps this file from being taken for a web page, so its 7,000,008 bytes
  // are what rule it out.
  tmp_.write("site/物料/big.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(7 * 1000 * 1000, 'x'));
  tmp_.write("site/物料/logo.svg", "<svg/>");
  tmp_.write("site/物料/empty.png", "");
  tmp_.write("site/物料/ok.gif", makeGIF());
  OrderedJson c = userContent("x", site(),
                              {"物料/logo.svg", "物料/page.png", "物料/big.png", "物料/missing.png", "物料/empty.png",
                               "物料/ok.gif", " ", "物料/readme.txt"});
  ASSERT_TRUE(c.is_array());
  // Only ok.gif is attached, which gives the text, one caption and one image.
  ASSERT_EQ(c.size(), 3u);
  std::string text = c[0].at("text").get<std::string>();
  // The match stops after "读不到：" because the reason that follows comes from the failed read. The
  // note for the empty file is checked separately.
  EXPECT_THAT(text, HasSubstr("\n图片 物料/page.png 文件内容是网页不是图，请重新粘贴或导入\n图片 物料/big.png 超过 6MB，未附上\n"
                              "图片 物料/missing.png 读不到："));
  EXPECT_THAT(text, HasSubstr("\n图片 物料/empty.png 是空文件" + std::string(kInstruction)));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("svg")));
  EXPECT_EQ(dataOf(c[2], "image/gif"), makeGIF());

  // Without an opener a missing file is "empty"; nothing attached gives text.
  EXPECT_EQ(userContent("见 物料/none.png", nullptr, {}), "见 物料/none.png\n图片 物料/none.png 是空文件");
  EXPECT_EQ(userContent("没有图", site(), {}), "没有图");
}

// With vision off the content stays a plain string with one remark, and the counter proves that
// the opener is not called even though the text names an image.
TEST_F(LlmWire, WithoutVisionNothingIsRead) {
  int reads = 0;
  Opener counting = [&](std::string_view) -> core::Result<std::string> {
    ++reads;
    return std::string("x");
  };
  EXPECT_EQ(userContent("看 网页/a.png", counting, {}, false),
            "看 网页/a.png\n（当前模型不具备多模态视觉能力，未附上图片画面。）");
  EXPECT_EQ(reads, 0);
}

// The last two arguments are vision and pixel hints. With hints, 4000 × 3000 is 12,000,000 pixels
// against a limit of 1,003,520, so both sides shrink by the square root of the ratio, about
// 0.2892, and are cut to whole numbers: 1156 × 867. The scaled picture is sent as PNG although the
// source was JPEG. Without hints the original bytes go out.
TEST_F(LlmWire, ScalesLargeImagesOnlyWithPixelHints) {
  tmp_.write("site/物料/photo.jpg", makeJPEG(4000, 3000));
  OrderedJson hinted = userContent("物料/photo.jpg", site(), {}, true, true);
  ASSERT_EQ(hinted.size(), 3u);
  std::string png = dataOf(hinted[2], "image/png");
  EXPECT_EQ(imageSize(png), std::make_pair(1156, 867));
  EXPECT_EQ(hinted[2].at("image_url").at("max_pixels"), 1003520);
  EXPECT_EQ(hinted[2].at("image_url").at("min_pixels"), 3136);

  OrderedJson plain = userContent("物料/photo.jpg", site(), {}, true, false);
  EXPECT_EQ(dataOf(plain[2], "image/jpeg"), tmp_.read("site/物料/photo.jpg"));
}

TEST_F(LlmWire, DownscalesPNGJPEGAndGIFButNothingElse) {
  const std::string gif = makeGIF();
  // The limit is a pixel count, not a side length. This GIF is over a limit of 2 but within 4, and
  // whatever is scaled comes back as PNG.
  std::string scaled = downscaleImageIfNeeded(gif, 2);
  EXPECT_EQ(imageSize(scaled), std::make_pair(1, 1));
  EXPECT_EQ(scaled.substr(1, 3), "PNG");
  // 300 pixels against 75 is a ratio of 4, so each side is halved: 15 × 5 is exactly 75.
  EXPECT_EQ(imageSize(downscaleImageIfNeeded(makePNG(30, 10), 75)), std::make_pair(15, 5));
  EXPECT_EQ(downscaleImageIfNeeded(gif, 4), gif);   // within the limit
  EXPECT_EQ(downscaleImageIfNeeded(gif, 0), gif);   // no limit
  EXPECT_EQ(downscaleImageIfNeeded("", 10), "");
  // A format the scaler does not handle is returned as it came, even with a limit of one pixel.
  const std::string bmp = "BM" + std::string(60, '\0');
  EXPECT_EQ(downscaleImageIfNeeded(bmp, 1), bmp);
  // A header that claims 10 gigapixels is never decoded.
  const std::string bomb = testing::pngHeaderOnly(100000, 100000);
  EXPECT_EQ(downscaleImageIfNeeded(bomb, 1003520), bomb);
  // Nor is a picture that would decode but claims more than 40 megapixels (a
  // 41 MP screen from a file of a few dozen bytes): it goes as it is.
  const std::string huge = makeGIF(6400, 6400);
  ASSERT_EQ(imageSize(huge), std::make_pair(6400, 6400));
  EXPECT_TRUE(downscaleImageIfNeeded(huge, 1003520) == huge) << "decoded and scaled";
  // 36,000,000 pixels is below the 40 megapixel bound, so this one is decoded. The factor of about
  // 0.16696 makes 1001.76, cut to 1001 on each side.
  const std::string justBelow = makeGIF(6000, 6000);
  EXPECT_EQ(imageSize(downscaleImageIfNeeded(justBelow, 1003520)), std::make_pair(1001, 1001));
  // The first 60 bytes still hold the PNG header, which claims 1600 pixels and so calls for
  // scaling, but the picture data is cut short. A failed decode gives back the input.
  const std::string broken = makePNG(40, 40).substr(0, 60);
  EXPECT_EQ(downscaleImageIfNeeded(broken, 100), broken);
}

// A path is judged by where it really leads once links and dot-dots are followed, not by how it is
// written. Screenshots can be named in full or by their folder's short name.
TEST_F(LlmWire, ReadsImagesOnlyFromTheSiteAndTheScreenshotFolders) {
  tmp_.write("outside/secret.png", makePNG(2, 2));
  ASSERT_FALSE(shots_.empty());
  ASSERT_THAT(core::writeFile(shots_ + "/shot-1.png", makePNG(3, 3)), IsOk());
  tmp_.write("run/cache/browser/shot-2.png", makePNG(5, 5));
  // A link from an earlier run may still be there, since the screenshot folder can outlive the
  // test, and create_symlink fails if the name exists.
  fs::remove(shots_ + "/link.png");
  fs::create_symlink(tmp_ / "outside/secret.png", shots_ + "/link.png");
  fs::create_directories(tmp_ / "site/物料");
  // Here a whole directory is linked, so the path looks as if it lies inside the site while its
  // last part is an ordinary file outside.
  fs::create_symlink(tmp_ / "outside", tmp_ / "site/物料/out");
  const std::string outside = (tmp_ / "outside/secret.png").string();

  struct Row {
    const char* name;
    std::string path;
    bool attached;
  } rows[] = {
      {"absolute path elsewhere", outside, false},
      {"link out of the site", "物料/out/secret.png", false},
      {"link out of the screenshot folder", shots_ + "/link.png", false},
      {"dot-dot past the screenshot folder", shots_ + "/" + (tmp_ / "outside/secret.png").lexically_relative(shots_).string(), false},
      {"screenshot by absolute path", shots_ + "/shot-1.png", true},
      {"screenshot by base name", "quarn-browser-cache/shot-1.png", true},
      {"run folder cache by base name", "cache/browser/shot-2.png", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OrderedJson c = userContent("看图", site(), {row.path});
    EXPECT_EQ(c.is_array(), row.attached) << c.dump();
    // With its only image refused, the content falls back to a plain string that carries the
    // reason.
    if (!row.attached) {
      EXPECT_THAT(c.get<std::string>(), HasSubstr("读不到：不能读写当前站点以外的路径"));
    }
  }
}

TEST_F(LlmWire, ConvertsTheConversation) {
  tmp_.write("site/网页/a.png", makePNG(2, 2));
  tmp_.write("site/网页/b.png", makePNG(2, 2));
  agentfw::Message assistant = agentfw::assistantMessage("", {{"c1", "function", "readfile", R"({"path":"x"})", {}}});
  // Only the key extra_content is carried over, both on the message and on its tool call; "other"
  // must not show up in the output.
  assistant.extra["extra_content"] = core::json::Json{{"k", "v"}};
  assistant.toolCalls[0].extra["extra_content"] = core::json::Json{{"sig", "s"}};
  assistant.extra["other"] = "dropped";
  agentfw::Message odd = agentfw::userMessage("x");
  // No known role has this value, so the message is expected to be dropped.
  odd.role = static_cast<agentfw::Role>(99);
  std::vector<agentfw::Message> msgs{
      agentfw::systemMessage("  \n "),
      agentfw::userMessage("先看 网页/a.png"),
      assistant,
      agentfw::toolMessage("截图见 网页/b.png", "c1", "readfile"),
      odd,
      agentfw::userMessage("继续"),
  };
  std::vector<OrderedJson> wire = schemaToChatWithOptions(msgs, site(), true, false);
  // Six messages go in; the blank system message and the one with the unknown role fall out.
  ASSERT_EQ(wire.size(), 4u);
  // The earlier user message gets only its own image.
  ASSERT_TRUE(wire[0].at("content").is_array());
  EXPECT_EQ(wire[0].at("content").size(), 3u);
  EXPECT_EQ(wire[1].dump(), R"({"role":"assistant","content":"","extra_content":{"k":"v"},"tool_calls":[{"id":"c1","type":"function","function":{"name":"readfile","arguments":"{\"path\":\"x\"}"},"extra_content":{"sig":"s"}}]})");
  // A tool message stays plain text even when it names an image. Its picture 网页/b.png goes with
  // the last user message instead.
  EXPECT_EQ(wire[2].dump(), R"({"role":"tool","tool_call_id":"c1","content":"截图见 网页/b.png"})");
  // The last user message gets every image the conversation names.
  const OrderedJson& last = wire[3].at("content");
  ASSERT_TRUE(last.is_array());
  // The text of this message names no image, yet it gets two, in the order the conversation
  // mentioned them: 1 + 2 × 2 = 5 parts.
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(last[1].at("text"), "附件画面1：网页/a.png");
  EXPECT_EQ(last[3].at("text"), "附件画面2：网页/b.png");
  EXPECT_THAT(schemaToChatWithOptions({agentfw::systemMessage(" ")}, nullptr), IsEmpty());
}

// Leading blanks and letter case do not matter. A lone "<div>" with nothing after it is not
// enough, and svg markup is not taken for a web page.
TEST(LlmWireBytes, LooksLikeHTML) {
  EXPECT_TRUE(looksLikeHTMLBytes("  <!doctype html>"));
  EXPECT_TRUE(looksLikeHTMLBytes("<HTML lang=zh>"));
  EXPECT_TRUE(looksLikeHTMLBytes("\n<head><title>"));
  EXPECT_TRUE(looksLikeHTMLBytes("<div>abc"));
  EXPECT_FALSE(looksLikeHTMLBytes("<div>"));
  EXPECT_FALSE(looksLikeHTMLBytes("<svg xmlns>"));
  EXPECT_FALSE(looksLikeHTMLBytes(std::string("\x89PNG\r\n\x1a\n", 8)));
}

}  // namespace
}  // namespace tevako::kernel::llm
