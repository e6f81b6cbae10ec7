#include "kernel/llm/refs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::llm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LlmRefs, InputRefsKeepsTheFirstOfEachPath) {
  EXPECT_THAT(InputRefs("看 [[ref: 网页/a.html |首页 ]] 和 [[ref:网页/a.html|别名]] 以及 [[ref:  |空]]"
                        "[[ref:snippet:选中|]][[ref:文档/x|a|b]]"),
              ElementsAre(Attach{"网页/a.html", "首页"}, Attach{"snippet:选中", ""}, Attach{"文档/x", "a|b"}));
  EXPECT_THAT(InputRefs("[[ref:|x]] [[ref:a]b|x]] [[ref:a|x]"), IsEmpty());
}

TEST(LlmRefs, TellsKindsAndImagesApart) {
  EXPECT_TRUE(SnippetPath("  snippet:abc"));
  EXPECT_TRUE(NodePath("node:网页/a.html~3"));
  EXPECT_TRUE(VirtualRef(" node:x"));
  EXPECT_FALSE(VirtualRef("网页/node:x"));

  struct Row {
    const char* in;
    const char* page;
  } pages[] = {
      {"node:网页/a.html~12", "网页/a.html"},
      {" node:网页/a~b.html~7 ", "网页/a~b.html"},
      {"node:网页/a.html~", "网页/a.html~"},
      {"node:网页/a.html~1x", "网页/a.html~1x"},
      {"node:网页/a.html", "网页/a.html"},
  };
  for (const auto& row : pages) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(NodePage(row.in), row.page);
  }

  struct Img {
    const char* path;
    bool image;
    const char* mime;
  } images[] = {
      {"物料/LOGO.JPG", true, "image/jpeg"}, {"a.jpeg", true, "image/jpeg"}, {"a.png", true, "image/png"},
      {"a.gif", true, "image/gif"},         {"a.webp", true, "image/webp"}, {"a.bmp", true, "image/bmp"},
      {"a.svg", true, ""},                  {"a.jpg.txt", false, ""},       {"a.png/readme", false, ""},
      {"dir\\x.png", true, "image/png"},    {"png", false, ""},             {"", false, ""},
  };
  for (const auto& row : images) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ImagePath(row.path), row.image);
    EXPECT_EQ(imageMIME(row.path), row.mime);
  }
}

TEST(LlmRefs, RewritesReferences) {
  struct Row {
    const char* name;
    std::string in, plain, clarified;
  } rows[] = {
      {"file", "改 [[ref: 网页/a.html |首页]] 吧", "改 [文件 首页 网页/a.html] 吧",
       "改 [[ref: 网页/a.html |首页]]\n本地路径： 网页/a.html  吧"},
      {"file without label", "[[ref:文档/b.pdf|]]", "[文件 文档/b.pdf 文档/b.pdf]",
       "[[ref:文档/b.pdf|]]\n本地路径：文档/b.pdf"},
      {"image by path", "[[ref:物料/a.PNG|图]]", "[图片 图 物料/a.PNG]", "[[ref:物料/a.PNG|图]]\n本地路径：物料/a.PNG"},
      {"image by label only", "[[ref:物料/up-123|logo.jpg]]", "[图片 logo.jpg 物料/up-123]",
       "[[ref:物料/up-123|logo.jpg]]\n本地路径：物料/up-123"},
      {"snippet", "[[ref:snippet:一段字|选区]]", "[引用片段 选区]", "[[ref:snippet:一段字|选区]]\n引用片段，不是文件，不要上传"},
      {"node", "[[ref:node:网页/a.html~4|横幅]]", "[DOM 节点 横幅 网页/a.html]",
       "[[ref:node:网页/a.html~4|横幅]]\n用户指定的整块 DOM 节点，不是文件，不要上传。按下面原文改这一块，不要猜别的区块"},
      {"blank path", "[[ref:   |x]]", "[文件 x ]", "[[ref:   |x]]"},
      {"no references", "普通文字 [[ref:", "普通文字 [[ref:", "普通文字 [[ref:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PlainRefs(row.in), row.plain);
    EXPECT_EQ(ClarifyRefs(row.in), row.clarified);
  }
}

TEST(LlmRefs, AttachmentTables) {
  EXPECT_EQ(AttachmentNote("没有引用"), "无");
  EXPECT_EQ(AttachmentNote("[[ref:snippet:x|选区]] [[ref:node:网页/a.html~2|区|块]] [[ref:物料/up|a.png]] "
                           "[[ref:文档/说明.docx|]]"),
            "序号 | 种类 | 名称 | 路径 | 说明\n"
            "1 | 引用片段 | 选区 | 无 | 选中的文字已在用户输入里，不是文件，不要上传\n"
            "2 | DOM节点 | 区/块 | 网页/a.html | 整块原文已在用户输入里，不是文件，不要上传，按这一块改\n"
            "3 | 图片 | a.png | 物料/up | 无\n"
            "4 | 文件 | 文档/说明.docx | 文档/说明.docx | 无");

  const std::string two = "参考 data:image/png;base64,iVBORw0K 和 data:image/svg+xml;base64,PHN2Zz4=";
  EXPECT_EQ(PaintAttachNote(two),
            "序号 | 种类 | 名称 | 路径 | 说明\n"
            "1 | BASE64 | 配图参考1 | 无 | 在用户输入的配图说明里，是参考图，生成时要带上，不要丢掉\n"
            "2 | BASE64 | 配图参考2 | 无 | 在用户输入的配图说明里，是参考图，生成时要带上，不要丢掉");
  EXPECT_EQ(PaintAttachNote("[[ref:物料/a.png|]] " + two.substr(0, 30)),
            "序号 | 种类 | 名称 | 路径 | 说明\n"
            "1 | 图片 | 物料/a.png | 物料/a.png | 无\n"
            "2 | BASE64 | 配图参考2 | 无 | 在用户输入的配图说明里，是参考图，生成时要带上，不要丢掉");
  EXPECT_EQ(PaintAttachNote("[[ref:a.txt|]]"), AttachmentNote("[[ref:a.txt|]]"));
  EXPECT_EQ(PaintAttachNote("data:image/;base64,"), "无");
}

TEST(LlmRefs, CollectsImagePathsOnce) {
  EXPECT_THAT(CollectImageRels({
                  "首页用了 网页/img/banner.png，截图在 cache/browser/shot-1.jpg；",
                  "[[ref:snippet:a.png|x]] [[ref:node:网页/a.html~1|y]] 草稿/logo.svg [[ref:物料/icon.svg|]]",
                  "%E7%BD%91%E9%A1%B5/img/banner.png 又说一次",
                  "「`物料/产品 图.JPEG`」，/tmp/quarn-browser-cache/s.webp，还有 C:\\Users\\me\\a.gif",
                  "[[ref:物料/up-1|logo.png]]",
              }),
              ElementsAre("网页/img/banner.png", "cache/browser/shot-1.jpg", "物料/icon.svg", "物料/产品 图.JPEG",
                          "tmp/quarn-browser-cache/s.webp", "C:/Users/me/a.gif"));
  EXPECT_THAT(CollectImageRels({}), IsEmpty());
  EXPECT_THAT(CollectImageRels({"no images here.png"}), IsEmpty());
}

}  // namespace
}  // namespace tevako::kernel::llm
