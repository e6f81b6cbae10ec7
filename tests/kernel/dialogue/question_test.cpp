/*
 * Follows questions from an agent's reply to the user's answer. ParseReply and QuestionLines read
 * a marked question section, while InferQuestions finds option lists in replies without one.
 * choiceKey and ChoiceLine then match a short answer to an option, and ChoiceAnswerRequest builds
 * the next request from the question, the answer and the files given earlier.
 */
#include "kernel/dialogue/question.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "../memory/site_helpers.h"

namespace tevako::kernel::dialogue {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ParseReply, QuestionsAndSay) {
  // Without headings there are no questions and no say; the whole text is still visible, trimmed.
  EXPECT_EQ(ParseReply("  只是回复  "), ParsedReply{});
  EXPECT_EQ(VisibleReply("  只是回复  "), "只是回复");
  const std::string reply =
      "我来问一下\n----需要补充的问题----\n1. 颜色？\n2. 尺寸？\n。\n----回复用户内容----\n先回答这两个问题\n";
  // The line holding just a full stop is dropped from the questions, and the list numbers go too.
  EXPECT_EQ(ParseReply(reply), (ParsedReply{{"颜色？", "尺寸？"}, "先回答这两个问题"}));
  EXPECT_EQ(VisibleReply(reply), "先回答这两个问题");
  // With no section for the user, the text before the first heading is shown.
  EXPECT_EQ(VisibleReply("我来问一下\n----需要补充的问题----\n颜色？"), "我来问一下");
}

TEST(QuestionLines, ExpandsJsonAndEscapes) {
  struct Row {
    std::string name, text;
    std::vector<std::string> want;
  };
  // A text JSON-quoted `times` times over.
  auto quoted = [](std::string s, int times) {
    // Every pass wraps the text in one more layer of quotes, which QuestionLines has to undo one
    // expansion at a time.
    for (int i = 0; i < times; ++i) s = core::json::quote(s);
    return s;
  };
  // Nested lists flatten within one expansion, and values that are not strings keep their JSON
  // text. Six layers of quotes exceed the five expansions, so one pair of quotes remains.
  const std::vector<Row> rows = {
      {"JSON list", R"(["颜色用哪个？", "尺寸多大？"])", {"颜色用哪个？", "尺寸多大？"}},
      {"numbered lines", "1. 颜色？\n2. 尺寸？", {"颜色？", "尺寸？"}},
      {"JSON string with a line break", R"("颜色？\n尺寸？")", {"颜色？", "尺寸？"}},
      {"literal backslash-n", R"(颜色？\n尺寸？)", {"颜色？", "尺寸？"}},
      {"literal CRLF escapes", R"(颜色？\r\n尺寸？)", {"颜色？", "尺寸？"}},
      {"nested lists in one step", R"([["a", ["b"]], " ", 3, {"k":1}, null])", {"a", "b", "3", R"({"k":1})", "null"}},
      {"five expansions", quoted("颜色？", 5), {"颜色？"}},
      {"no more than five", quoted("颜色？", 6), {"\"颜色？\""}},
      {"stops of only full stops", "。。\n...\n好", {"好"}},
      {"empty", "  ", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(QuestionLines(r.text), r.want);
  }
}

TEST(InferQuestions, OptionLists) {
  struct Row {
    std::string name, reply;
    std::vector<std::string> want;
  };
  // A list needs a prompt, such as 请选择 or a question mark, and at least two different letters from
  // A to H. Options are rewritten as "A. text" without bold or bullets, and a stem of 242
  // characters is dropped while its options stay.
  const std::vector<Row> rows = {
      {"stem and options", "你希望用哪种颜色？\nA. 红色\nB. 蓝色", {"你希望用哪种颜色？", "A. 红色", "B. 蓝色"}},
      {"no prompt word", "**A.** 红色\n- b) 蓝色", {}},
      {"bold and bullets", "请选择\n**A.** 红色\n- b) 蓝色", {"请选择", "A. 红色", "B. 蓝色"}},
      {"one option", "请选择\nA. 红色", {}},
      {"repeated letter keeps the first", "选哪个\nA. 红色\nA. 粉色\nC） 绿色", {"选哪个", "A. 红色", "C. 绿色"}},
      {"lines after the first option", "请选择\nA、红色\n说明文字\nB．**蓝色**", {"请选择", "A. 红色", "B. 蓝色"}},
      {"long stem dropped", std::string(241, 's') + "？\nA. 红色\nB. 蓝色", {"A. 红色", "B. 蓝色"}},
      {"prompt only in the options", "A. 红色？\nB. 蓝色", {"A. 红色？", "B. 蓝色"}},
      {"letters past H", "请选择\nI. 一\nJ. 二", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(InferQuestions(r.reply), r.want);
  }
}

TEST(Choices, KeyLineAndRequest) {
  for (const char* answer : {"选B", "b", "B. 都行", " B ", "b）好"}) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(choiceKey(answer), "B");
  }
  // Two letters in a row are a word, not a choice.
  EXPECT_EQ(choiceKey("BC"), "");
  EXPECT_EQ(choiceKey("都可以"), "");

  const std::string q = "你希望用哪种颜色？\nA. 红色\nB. **蓝色**";
  EXPECT_EQ(ChoiceLine(q, "选b"), "B. 蓝色");
  EXPECT_EQ(ChoiceLine(q, " 都可以 "), "都可以");
  // A letter without a matching option is returned as the answer itself.
  EXPECT_EQ(ChoiceLine(q, "D"), "D");
}

class ChoiceRequestTest : public testing::SiteTest {};

TEST_F(ChoiceRequestTest, CarriesTheChoiceAndTheFiles) {
  tmp_.write("物料/图片/logo.png", "png");
  const std::string q = "你希望用哪种颜色？\nA. 红色\nB. 蓝色";
  // The earlier message gives its attachments and paths, but its words are not repeated in the
  // request.
  const std::string req = ChoiceAnswerRequest(q, "B", "[[ref:物料/图片/logo.png|logo]] 换个颜色", "上次的答复", site());
  EXPECT_EQ(req,
            "要办的事：用户已按选项回答，按选择继续做，不要再问同一题，不要写交给谁处理。用户已给的图按本地路径填 src，不要改成空占位、不要再问图在哪。\n"
            "用户原话：B\n----用户选择----\nB. 蓝色\n----待回答的问题----\n" + q + "\n"
            "----程序补全的交接（不得丢弃）----\n"
            "# 附件\n图片 logo 本地路径 物料/图片/logo.png\n"
            "# 引用路径\n物料/图片/logo.png\n"
            "# 上一层结果\n上次的答复");
  // References in the answer are turned into readable text, both in the quote and in the choice.
  EXPECT_THAT(ChoiceAnswerRequest(q, "都行 [[ref:snippet:1|这段]]", "", "", site()),
              HasSubstr("用户原话：都行 [引用片段 这段]\n----用户选择----\n都行 [引用片段 这段]\n----待回答的问题----"));
}

}  // namespace
}  // namespace tevako::kernel::dialogue
