#include "kernel/tool/files/paint.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernel/tool/files/files_fixture.h"
#include "ops/list_steps.h"
#include "ops/restore.h"
#include "support/matchers.h"

namespace tevako::kernel::tool::files {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using PaintTest = FilesTest;

// A tag is pending when its prompt is not blank and its src is missing, empty, "#" or about:blank,
// whatever the case or outer spaces. The last row guards against taking data-src for src: the real
// src is filled, so the count is 0.
TEST(PaintText, Placeholders) {
  struct Row {
    std::string tag;
    int pending;
  } rows[] = {
      {R"(<img data-image-prompt="猫" src="">)", 1},
      {R"(<IMG SRC="#" DATA-IMAGE-PROMPT='猫'>)", 1},
      {R"(<img data-image-prompt="猫" src=" About:Blank ">)", 1},
      {R"(<img data-image-prompt="猫">)", 1},
      {R"(<img data-image-prompt="猫" src=a.png>)", 1},  // an unquoted src is not read
      {R"(<img data-image-prompt="猫" src="a.png">)", 0},
      {R"(<img data-image-prompt="  " src="">)", 0},
      {R"(<img data-image-prompt="a > b" src="">)", 0},  // the tag ends at ">"
      {R"(<img data-src="" data-image-prompt="猫" src="/x.png">)", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    EXPECT_EQ(countPendingImages("<p>" + row.tag + "</p>"), row.pending);
  }
}

// Only quoted values are read and the first one wins, so alt=a is passed over and "b" is found.
// Names must match whole, which keeps data-alt from answering for alt.
TEST(PaintText, Attributes) {
  EXPECT_EQ(attrOf(R"(<img alt="a" ALT='b'>)", "alt"), "a");
  EXPECT_EQ(attrOf(R"(<img alt=a alt="b">)", "alt"), "b");
  EXPECT_EQ(attrOf(R"(<img data-alt="a">)", "alt"), std::nullopt);
  EXPECT_EQ(setAttr(R"(<img src = '' alt="x">)", "src", "/static/a.png"), R"(<img src = "/static/a.png" alt="x">)");
  // A missing attribute goes in before the closing slash, so the tag stays self-closing.
  EXPECT_EQ(setAttr(R"(<img data-image-prompt="p"/>)", "src", "/s.png"), R"(<img data-image-prompt="p" src="/s.png"/>)");
  EXPECT_EQ(setAttr(R"(<img data-image-prompt="p" src=#>)", "src", "/s.png"), R"(<img data-image-prompt="p" src=# src="/s.png">)");
}

TEST(PaintText, FileNames) {
  // The eight hex digits follow the prompt, not the alt text: 一只猫 gives 104242c1 here and again
  // under another name in StringFillWritesThroughATaggedStore.
  EXPECT_EQ(imageFileName("a/b:c", "一只猫", "png"), "abc-104242c1.png");
  // Dots and spaces alone leave no name, so 配图 takes its place.
  EXPECT_EQ(imageFileName(" . . ", "a cat on a mat", "jpg"), "配图-b2281618.jpg");
  // The name is cut by characters, not bytes: 26 go in and 24 come out. An empty prompt still gets
  // a suffix.
  EXPECT_EQ(imageFileName("一二三四五六七八九十一二三四五六七八九十一二三四五六", "", "png"),
            "一二三四五六七八九十一二三四五六七八九十一二三四-e3b0c442.png");
  EXPECT_EQ(sanitizeImageName(" ..封面*?\"<>|图. "), "封面图");
  EXPECT_EQ(extOfMIME(" IMAGE/JPEG "), "jpg");
  EXPECT_EQ(extOfMIME("image/gif"), "gif");
  EXPECT_EQ(extOfMIME("image/webp"), "webp");
  // A type without its own ending falls back to png.
  EXPECT_EQ(extOfMIME("image/svg+xml"), "png");
  for (std::string_view down : {"dial tcp: lookup x: no such host", "HTTP 404", "连接失败", "connection refused"}) {
    core::Error err{std::string(down)};
    EXPECT_TRUE(paintServiceDown(&err)) << down;
  }
  // A refusal of the content concerns one prompt only, so it must not count as the service being
  // down.
  core::Error other{"内容不合规"};
  EXPECT_FALSE(paintServiceDown(&other));
  EXPECT_FALSE(paintServiceDown(nullptr));
}

// Five placeholders meet a limit of four for one call. The fifth prompt never reaches the painter,
// its tag keeps the empty src, and the note names it, so a later count still finds 1.
TEST_F(PaintTest, FourImagesThenTheLimit) {
  auto p = painter();
  std::string body;
  for (int i = 1; i <= 5; ++i) {
    body += "<img alt=\"图" + std::to_string(i) + "\" data-image-prompt=\"画" + std::to_string(i) + "\" src=\"\">\n";
  }
  put("草稿/a.html", page(body));
  const std::string note = paintFile(&env_, "草稿/a.html", store_);
  EXPECT_THAT(p->prompts, ElementsAre("画1", "画2", "画3", "画4"));
  const std::string first = imageFileName("图1", "画1", "png");
  EXPECT_THAT(note, HasSubstr("已配图 /static/" + first + "\n"));
  EXPECT_THAT(note, HasSubstr("\n配图超出上限，仍保留占位：画5\n草稿/a.html 还有 1 处占位未配上"));
  EXPECT_EQ(get("物料/图片/" + first), p->data);
  const std::string after = get("草稿/a.html");
  EXPECT_THAT(after, HasSubstr("<img alt=\"图1\" data-image-prompt=\"画1\" src=\"/static/" + first + "\">"));
  EXPECT_THAT(after, HasSubstr("<img alt=\"图5\" data-image-prompt=\"画5\" src=\"\">"));
  EXPECT_EQ(countPendingImages(after), 1);
}

// The first failure marks the service down in both env_ and the session constraints. The second
// placeholder is then refused without a request, which is why only one prompt is recorded, and a
// later call does not try at all.
TEST_F(PaintTest, AServiceThatCannotBeReachedIsMarkedDown) {
  auto p = painter();
  p->error = "dial tcp: lookup img.example: no such host";
  const std::string html = page(R"(<img data-image-prompt="一" src=""><img data-image-prompt="二" src="#">)");
  put("草稿/a.html", html);
  EXPECT_EQ(paintFile(&env_, "草稿/a.html", store_),
            "配图失败：dial tcp: lookup img.example: no such host\n配图失败：生图刚才失败，不再重试\n"
            "草稿/a.html 还有 2 处占位未配上");
  EXPECT_THAT(p->prompts, ElementsAre("一"));
  EXPECT_TRUE(env_.PaintDown);
  EXPECT_TRUE(state_.Constraints.PaintDown);
  // With no picture gained, the page must stay byte for byte as it was.
  EXPECT_EQ(get("草稿/a.html"), html);
  EXPECT_EQ(paintFile(&env_, "草稿/a.html", store_), "草稿/a.html 还有 2 处配图占位未处理。生图刚才失败，不要再调配图。");
}

TEST_F(PaintTest, GarbageLeavesThePlaceholder) {
  auto p = painter();
  p->data = "";
  const std::string html = page(R"(<img data-image-prompt="一" src="">)");
  put("草稿/a.html", html);
  EXPECT_EQ(paintFile(&env_, "草稿/a.html", store_), "配图失败：生图接口没有返回图片\n草稿/a.html 还有 1 处占位未配上");
  // Markup sent back as a picture is refused by the store.
  p->data = "<!DOCTYPE html><html></html>";
  EXPECT_THAT(paintFile(&env_, "草稿/a.html", store_), HasSubstr("不能把网页正文写进图片或音视频文件"));
  EXPECT_EQ(get("草稿/a.html"), html);
  // A bad answer is not an unreachable service, so later calls may still try.
  EXPECT_FALSE(env_.PaintDown);
}

// No painter() is set up here, which is what makes the model unavailable. Failures come back as
// note text, and an empty note means that the page had nothing pending.
TEST_F(PaintTest, NothingToDoOrNoModel) {
  put("草稿/a.html", page("<img src=\"a.png\">"));
  EXPECT_EQ(paintFile(&env_, "草稿/a.html", store_), "");
  put("草稿/b.html", page(R"(<img data-image-prompt="一" src="">)"));
  EXPECT_EQ(paintFile(&env_, "草稿/b.html", store_), "草稿/b.html 还有 1 处配图占位未处理，没有可用生图模型。");
  EXPECT_THAT(paintFile(&env_, "草稿/none.html", store_), HasSubstr("草稿/none.html 读取失败，没能检查配图占位："));
}

TEST_F(PaintTest, StringFillWritesThroughATaggedStore) {
  auto p = painter();
  std::string body = R"(<img alt="猫" data-image-prompt="一只猫" src="">)";
  EXPECT_EQ(paintString(&env_, &body), "已配图 /static/猫-104242c1.png");
  EXPECT_EQ(body, R"(<img alt="猫" data-image-prompt="一只猫" src="/static/猫-104242c1.png">)");
  EXPECT_EQ(get("物料/图片/猫-104242c1.png"), p->data);
  // Painting the same picture again overwrites it; the turn's ledger kept
  // the earlier bytes, so undoing the step brings them back.
  const std::string firstBytes = p->data;
  p->data = "\x89PNG second";
  std::string again = R"(<img alt="猫" data-image-prompt="一只猫" src="">)";
  EXPECT_EQ(paintString(&env_, &again), "已配图 /static/猫-104242c1.png");
  EXPECT_EQ(get("物料/图片/猫-104242c1.png"), "\x89PNG second");
  auto steps = ops::ListRunSteps(site_, "run-1");
  ASSERT_TRUE(steps.ok()) << steps.error().message();
  ASSERT_FALSE(steps->empty());
  // The newest step comes last in the list, so back() is the second painting and undoing it alone
  // brings back the first picture.
  EXPECT_EQ(steps->back().Resource, "物料/图片/猫-104242c1.png");
  std::vector<std::string> restored;
  ASSERT_TRUE(ops::RestoreStepsLocal(site_, {steps->back()}, restored).ok());
  EXPECT_EQ(get("物料/图片/猫-104242c1.png"), firstBytes);
}

}  // namespace
}  // namespace tevako::kernel::tool::files
