/*
 * Runs lists of steps in a real browser and reads the page back with small JavaScript expressions
 * to see what the steps did. A test first registers its HTML with page(), then opens a session and
 * navigates, and only then calls ExecuteActions or FetchSemanticTree. The session is kept for the
 * whole test, so field contents, scroll position and the time left carry over from one check to
 * the next and the order of the checks matters.
 */
#include "browser/action.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/axtree.h"
#include "live.h"
#include "support/matchers.h"

namespace tevako::browser {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::HasMessage;
using testing::IsOk;

using ActionTest = LiveBrowserTest;

// The body is taller than the window so that scrolling has room. The button writes user and
// password joined by ':' into #out, which lets a test read both fields with one expression.
constexpr const char* kLogin =
    "<style>body{height:3000px}</style>"
    "<h1>Sign in</h1><nav><a href=\"/a\">Home</a><a href=\"/b\" style=\"display:none\">Secret link</a></nav>"
    "<input id=user class=\"field wide\"><input id=pass type=password>"
    "<button id=go onclick=\"document.getElementById('out').textContent ="
    " document.getElementById('user').value + ':' + document.getElementById('pass').value\">Go</button>"
    "<div id=987654 onclick=\"document.title = 'clicked by id'\">target</div>"
    "<p id=out></p>"
    "<div style=\"position:absolute;top:2500px\" id=far>far</div>";

// Strings come back bare and other values as JSON text, so a scroll offset of 200 compares as
// "200". A failed evaluation becomes an "error: ..." string, which makes the comparison fail with
// the reason visible.
std::string eval(Session& s, const std::string& expr) {
  auto v = s.Evaluate(expr);
  if (!v.ok()) return "error: " + v.error().message();
  return v->is_string() ? v->get<std::string>() : v->dump();
}

TEST_F(ActionTest, StepsFillClickAndScrollWithTheSecretWipedAfterwards) {
  page("/", kLogin);
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_THAT(s->Navigate(server_.url("/")), IsOk());
  AccountSecret secret;
  ASSERT_THAT(secret.UnmarshalJSON(R"({"username":"alice","password":"pa55 wörd"})"), IsOk());
  // The second step shows that kind and selector are trimmed and the kind is matched without
  // regard to case. A wait whose value is no number must not fail the run.
  std::vector<ActionStep> steps = {
      {"fill", "#user", "{{username}}"},
      {" FILL ", " #pass ", "{{password}}"},
      {"hover", "#go", ""},  // not a step kind: skipped
      {"wait", "", "abc"},
      {"click", "#go", ""},
      {"click", "987654", ""},  // no such backend node: found by its id attribute
      {"scroll", "", ""},
      {"scroll", "", "-300"},
  };
  ASSERT_THAT(ExecuteActions(*s, steps, &secret), IsOk());
  EXPECT_EQ(eval(*s, "document.getElementById('out').textContent"), "alice:pa55 wörd");
  EXPECT_EQ(eval(*s, "document.title"), "clicked by id");
  // The empty scroll value moves 500 down and the next step 300 back up: 0 + 500 - 300 = 200.
  EXPECT_EQ(eval(*s, "window.scrollY"), "200");
  EXPECT_EQ(secret.Username, "");
  EXPECT_EQ(secret.Password, "");
  EXPECT_TRUE(secret.passBytes().empty());

  // Placeholders only when they are the whole value, and only with a secret.
  std::vector<ActionStep> literal = {{"fill", "#user", " {{password}}"}, {"fill", "#pass", "{{password}}"}};
  // Without a secret both values are typed as written, leading space included. They also replace
  // what the first run left in the fields instead of being appended.
  ASSERT_THAT(ExecuteActions(*s, literal, nullptr), IsOk());
  EXPECT_EQ(eval(*s, "document.getElementById('user').value"), " {{password}}");
  EXPECT_EQ(eval(*s, "document.getElementById('pass').value"), "{{password}}");

  // The final offset depends on the window height, so only a move away from 200 is checked.
  ASSERT_THAT(ExecuteActions(*s, {{"scroll_to", "#far", ""}}, nullptr), IsOk());
  EXPECT_NE(eval(*s, "window.scrollY"), "200");
}

TEST_F(ActionTest, FailingStepsNameTheStepAndStillWipe) {
  page("/", kLogin);
  auto s = open(5s);
  ASSERT_TRUE(s);
  ASSERT_THAT(s->Navigate(server_.url("/")), IsOk());
  AccountSecret secret;
  secret.Username = "bob";
  secret.SetPassword("pw");
  // Step numbers in messages count from 1. The id is one above the 987654 in the page, so neither
  // a node nor an id attribute matches.
  EXPECT_THAT(ExecuteActions(*s, {{"wait", "", "10"}, {"click", "987655", ""}, {"fill", "#user", "x"}}, &secret),
              HasMessage("步骤 2 点击 [987655] 失败: 未找到语义树节点编号对应的元素: 987655"));
  EXPECT_EQ(secret.Username, "");
  EXPECT_TRUE(secret.passBytes().empty());
  // Still empty because the run stops at the failing step 2 and never reaches the fill.
  EXPECT_EQ(eval(*s, "document.getElementById('user').value"), "");

  EXPECT_THAT(ExecuteActions(*s, {{"click", "", ""}}, nullptr), HasMessage("步骤 1 点击 [] 失败: 选择器不能为空"));
  EXPECT_THAT(ExecuteActions(*s, {{"scroll_to", " ", ""}}, nullptr),
              HasMessage("步骤 1 滚至目标 [] 失败: 滚动目标选择器不能为空"));
  EXPECT_THAT(ExecuteActions(*s, {{"fill", "h1", "x"}}, nullptr),
              HasMessage(HasSubstr("步骤 1 填表 [h1] 失败: h1 不是 input 或 textarea")));
  // A selector that never matches waits out the session.
  EXPECT_THAT(ExecuteActions(*s, {{"click", "#missing", ""}}, nullptr),
              HasMessage(HasSubstr("步骤 1 点击 [#missing] 失败: context deadline exceeded")));
  // Has to come last: the click on #missing has used up the session's 5 seconds, so even a short
  // wait fails, and here the message carries no step prefix.
  EXPECT_THAT(ExecuteActions(*s, {{"wait", "", "100"}}, nullptr), HasMessage("context deadline exceeded"));
}

TEST_F(ActionTest, OutlineOfTheRenderedPageAndItsNodeIdsForSteps) {
  page("/", kLogin);
  auto s = open();
  ASSERT_TRUE(s);
  ASSERT_THAT(s->Navigate(server_.url("/")), IsOk());
  std::string outline = FetchSemanticTree(*s);
  EXPECT_THAT(outline, HasSubstr("- heading \"Sign in\" [id="));
  EXPECT_THAT(outline, HasSubstr("tag=h1, level=1, visible=true]"));
  EXPECT_THAT(outline, HasSubstr("- link \"Home\" [id="));
  EXPECT_THAT(outline, HasSubstr("- button \"Go\" [id="));
  EXPECT_THAT(outline, Not(HasSubstr("Secret link")));

  // The button's id in the outline is what a step clicks.
  size_t at = outline.find("- button \"Go\" [id=");
  ASSERT_NE(at, std::string::npos);
  // The searched prefix is 18 characters long, so the id starts at at + 18 and runs up to the next
  // comma.
  std::string id = outline.substr(at + 18, outline.find(',', at) - at - 18);
  ASSERT_THAT(ExecuteActions(*s, {{"fill", "#user", "u"}, {"click", id, ""}}, nullptr), IsOk());
  // The password field was never filled, so nothing follows the colon.
  EXPECT_EQ(eval(*s, "document.getElementById('out').textContent"), "u:");

  // A page with nothing to outline: the page itself.
  page("/empty", "<div></div>");
  ASSERT_THAT(s->Navigate(server_.url("/empty")), IsOk());
  EXPECT_THAT(FetchSemanticTree(*s), ::testing::MatchesRegex("- RootWebArea \\[id=[0-9]+, tag=rootwebarea, visible=true\\]\n"));
}

}  // namespace
}  // namespace tevako::browser
