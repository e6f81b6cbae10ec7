/*
 * Pins the rules that read a user's chat message: what it asks for, and which files or pages it
 * names. Most intent tests send literal phrases through expectRows to one predicate at a time, so
 * a change of wording rules shows up as a single named row. The tests of targets check the
 * extracted names in their order of appearance, then compare them with a slower reference walk
 * built on pathAround. Its random texts come from a fixed seed, and the tests share no state.
 */
#include "kernel/text/intent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"

namespace tevako::kernel::text {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Row {
  std::string text;
  bool want;
};

// Takes a plain function pointer, so it fits predicates with just the text as argument;
// saidWithoutNegation needs a second one and has its own loop. EXPECT_EQ does not stop at a
// mismatch, so one run reports each wrong row, and the trace names its text.
void expectRows(bool (*test)(std::string_view), const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(test(r.text), r.want);
  }
}

TEST(Intent, ExplicitTask) {
  // The rows with a comma fix which half wins. A request to clear the chat or cancel the work
  // beats the 帮我 request after it, but a negated cancel (不要取消这批) does not, so that row stays a
  // task. 先看看 and 不要改文件 hold the task back even where a file is named.
  expectRows(ExplicitTaskIntent, {
                                     {"", false},
                                     {"  ", false},
                                     {"好的", false},
                                     {"帮我把首页标题改成红色", true},
                                     {"把标题改成红色", true},
                                     {"about.html 标题太长", true},
                                     {"草稿/活动/介绍 需要过一遍", true},
                                     {"按推荐方案执行", true},
                                     {"清空对话，帮我新建页面", false},
                                     {"取消待办，帮我新建页面", false},
                                     {"不要取消这批，帮我改 about.html", true},
                                     {"进度怎么样了", false},
                                     {"先看看，帮我改首页", false},
                                     {"不要改文件，帮我想想 about.html", false},
                                     // Only the attached reference makes it a task.
                                     {"[[ref:snippet:abc|选中文字]] 这段怎么说", true},
                                     {"[[ref: |选中文字]] 这段怎么说", false},
                                 });
}

TEST(Intent, TopicBackRef) {
  // Bare assent such as 可以 counts as pointing back at the topic, since it means nothing without
  // what was said before.
  expectRows(hasTopicBackRef, {
                                  {"刚才那个再改改", true},
                                  {"继续", true},
                                  {"这个页面也一样", true},
                                  {"按这个来", true},
                                  {"可以", true},
                                  {"新建一个关于页", false},
                                  {"", false},
                              });
}

TEST(Intent, CancelWork) {
  // 取消 alone is false because it names no work to cancel; 这批 or 待办 has to be there. 不要接着做这批 is
  // true although it starts with a negation, because there the negation itself is the order to
  // stop. In the last row one cancel phrase without a negation is enough.
  expectRows(CancelWorkIntent, {
                                   {"这批别做了", true},
                                   {"取消待办", true},
                                   {"先停掉待办吧", true},
                                   {"[[ref:snippet:x|y]] 清空待办", true},
                                   {"不要接着做这批", true},
                                   {"取消", false},
                                   {"", false},
                                   // A negated phrase is not a request to cancel.
                                   {"不要取消这批", false},
                                   {"别取消待办", false},
                                   {"不用 取消待办，接着做", false},
                                   {"无需取消这批", false},
                                   {"勿取消待办", false},
                                   {"不取消", false},
                                   {"不要取消待办，取消这批", true},
                               });
}

TEST(Intent, SaidWithoutNegation) {
  struct NegRow {
    std::string text, word;
    bool want;
  };
  // A negation counts when it stands right before the word, blanks aside: 别 取消 is false, but in
  // 这不是取消 the 是 comes between and the result is true. One free occurrence is enough, as in
  // 不要取消，还是取消吧. An empty text or an empty word gives false.
  const std::vector<NegRow> rows = {
      {"取消", "取消", true},          {"不要取消", "取消", false}, {"别 取消", "取消", false},
      {"勿取消吧", "取消", false},     {"无需取消", "取消", false}, {"不用取消", "取消", false},
      {"不取消", "取消", false},       {"不要取消，还是取消吧", "取消", true},
      {"这不是取消", "取消", true},    {"", "取消", false},         {"取消", "", false},
      // 别 inside 分别, 特别 or 个别 says "separately", "especially", "singly".
      {"t2 和 t5 分别重建", "重建", true}, {"特别取消 t2", "取消", true}, {"个别 取消", "取消", true},
      {"分别别取消", "取消", false},
  };
  for (const NegRow& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(saidWithoutNegation(r.text, r.word), r.want);
  }
}

TEST(Intent, ExecuteScheme) {
  // 超时未选, a choice that timed out, counts as a go-ahead. A forbidden step cancels itself but not
  // the order after it: 别删掉首页 is false, and with 把标题改成红色 added it is true.
  expectRows(ExecuteSchemeIntent, {
                                      {"按推荐方案执行", true},
                                      {"发布吧", true},
                                      {"超时未选", true},
                                      {"先看看，再执行", false},
                                      {"不要执行，只要方案", false},
                                      {"好的", false},
                                      {"", false},
                                      // A step the user forbids is no order to carry it out.
                                      {"不要发布", false},
                                      {"别删掉首页", false},
                                      {"不用 生成", false},
                                      {"别删掉首页，把标题改成红色", true},
                                      {"不发布，只改草稿", true},
                                  });
}

TEST(Intent, ClearChatProgressAndActions) {
  // 清空待办 must stay false here, because CancelWorkIntent claims it; the two clear different things.
  expectRows(ClearChatIntent, {{"清空对话", true}, {"把缓存清一下", true}, {"清空待办", false}, {"", false}});
  // A question that also names a page, a file or an edit is about that task and not about overall
  // progress. The length limit lies between the two padded rows: 34 letters plus 进度 make 36
  // characters and pass, one more fails.
  expectRows(ProgressQueryIntent, {
                                      {"进度怎么样了", true},
                                      {"做到哪了？", true},
                                      {"首页.html 进度", false},
                                      {"INDEX.HTML 进度", false},  // task words compare in lower case
                                      {"修改的进度", false},
                                      {std::string(35, 'a') + "进度", false},  // 37 characters
                                      {std::string(34, 'a') + "进度", true},
                                      {"", false},
                                  });
  // The verb is not enough: 标题改成红色 is false until 把 stands before it, and 看看首页 is false while
  // 去后台看看 is true.
  expectRows(HasNewTaskAction, {
                                   {"把标题改成红色", true},
                                   {"标题改成红色", false},
                                   {"请查一下订单", true},
                                   {"去后台看看", true},
                                   {"看看首页", false},
                               });
}

TEST(Targets, FilesPathsAndPages) {
  struct TRow {
    std::string text;
    std::vector<std::string> want;
  };
  // Names come back once each, in order and in their own case. A backslash turns into a slash, a
  // bare extension such as .md is no file, and v1.2 ends in no known extension. General words such
  // as 网页 and 页面 name no page, and 草稿/ with nothing after its slash is dropped.
  const std::vector<TRow> rows = {
      {"把 about.html 改成红色", {"about.html"}},
      {"修改首页和关于页", {"首页", "关于页"}},
      {"网页和页面", {}},
      {"草稿/活动/介绍.html", {"草稿/活动/介绍.html"}},
      {"版本v1.2", {}},
      {"index.html页面", {"index.html"}},
      {"改 a.HTML 和 a.HTML", {"a.HTML"}},
      {"看 网页\\b.css 与 .md", {"网页/b.css"}},
      {"把文档/说明 挪到草稿/", {"文档/说明"}},
      {"页脚改一下", {}},
      {"的页", {}},
      {"", {}},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(targets(r.text), r.want);
  }
}

// targets works out the left edges of all anchors in one pass; it must find
// what walking pathAround anchor by anchor finds. Texts of a small alphabet
// of path characters, anchors, stop characters and blanks, so that
// candidates reach back over earlier anchors.
TEST(Targets, SameAsWalkingEachAnchor) {
  // The reference result: decodes the text, walks it anchor by anchor and returns its own list
  // first, then what targets gives for the same text.
  const auto walk = [](std::string_view text) {
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::u32string chars;
    for (size_t pos = 0; pos < slashed.size();) chars += core::text::decode(slashed, pos);
    std::vector<std::string> kept;
    const auto keep = [&kept](std::string c) {
      if (!c.empty() && std::find(kept.begin(), kept.end(), c) == kept.end()) kept.push_back(std::move(c));
    };
    const auto utf8 = [](std::u32string_view cs) {
      std::string out;
      for (char32_t c : cs) core::text::append(out, c);
      return out;
    };
    for (size_t i = 0; i < chars.size();) {
      if (chars[i] != U'.' && chars[i] != U'/') {
        ++i;
        continue;
      }
      auto [cand, end] = pathAround(chars, i);
      const std::string name = utf8(cand), lowered = core::text::lower(name);
      if (chars[i] == U'/') {
        // A slash anchor counts if the candidate still holds a slash once pathAround has cut it.
        if (cand.find(U'/') != std::u32string::npos) keep(name);
      } else {
        for (std::string_view ext : {".html", ".htm", ".md", ".css", ".js", ".json", ".txt", ".png", ".jpg",
                                     ".jpeg", ".gif", ".webp", ".svg", ".pdf"}) {
          // The size check refuses a name that is nothing but its extension.
          if (lowered.ends_with(ext) && lowered.size() > ext.size()) {
            keep(name);
            break;
          }
        }
      }
      // Resuming at the candidate's end skips the anchors already inside it. The end must lie
      // beyond i, or the loop would not finish.
      i = end;
    }
    std::vector<std::string> files;
    // targets can also return page names such as 首页, which the walk does not look for. Names
    // ending in 页 without a dot or slash are left out, so both lists hold files and paths.
    for (const std::string& t : targets(text)) {
      if (!t.ends_with("页") || t.find_first_of("./") != std::string::npos) files.push_back(t);
    }
    return std::make_pair(kept, files);
  };
  // The dot and the slash are listed twice to make anchors more frequent: each is 2 of 20 entries,
  // and the backslash adds a third slash.
  const std::vector<std::string> alphabet = {"中", "a", "H", ".", ".", "/", "/", "\\", "把", "的", " ", "，",
                                             "html", "HTM", "md", "K", "İ", "_", "-", "1"};
  // A fixed seed gives the same 400 texts on each run, so a failure can be repeated. It must not
  // be zero, since the shifts and xors below would then yield zero for ever.
  uint64_t x = 88172645463325252ull;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int k = 0; k < 24; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      text += alphabet[x % alphabet.size()];
    }
    SCOPED_TRACE(text);
    auto [want, got] = walk(text);
    EXPECT_EQ(got, want);
  }
  for (std::string text : {"中a.中a.中a.html", "x.html中y.HTML中z.md", "..../a/..b.css/.", "a.b中c.txt的d/e"}) {
    SCOPED_TRACE(text);
    auto [want, got] = walk(text);
    EXPECT_EQ(got, want);
  }
}

TEST(Targets, PathAround) {
  // Positions: 把 0, 网 1, 页 2, the slash 3, a 4, the dot 5, html 6 to 9, 页 10, 面 11. The slash
  // candidate runs to the end at 12, the dot candidate stops at 10, and both leave out the leading
  // 把.
  std::u32string chars = U"把网页/a.html页面";
  auto [cand, end] = pathAround(chars, 3);  // the "/"
  EXPECT_EQ(cand, U"网页/a.html页面");
  EXPECT_EQ(end, chars.size());
  auto [dotCand, dotEnd] = pathAround(chars, 5);  // the "." stops at the first non-ASCII letter
  EXPECT_EQ(dotCand, U"网页/a.html");
  EXPECT_EQ(dotEnd, 10u);
  EXPECT_TRUE(pathRune(U'字'));
  EXPECT_TRUE(pathRune(U'_'));
  EXPECT_FALSE(pathRune(U' '));
  EXPECT_FALSE(pathRune(U'，'));
}

}  // namespace
}  // namespace tevako::kernel::text
