// The per-call hooks of the executors' and the plan agent's models: which
// tools each model call offers and what system text it adds, worked out
// anew at every call from the live work list and the site's memory.
#include "kernel/run/internal/narrowing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/run/internal/turn.h"
#include "kernel/tool/capability/pick.h"
#include "tree_fixture.h"

namespace tevako::kernel::run {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tevako::testing::IsOk;

// The fixed heading in front of any recalled experience. It tells the model that the text is only
// a reference, and a non-empty result must start with it.
constexpr std::string_view kHead = "可参考经验（仅参考。按当前能力用，不要照搬 uuid/路径，不能绕过闸门）：\n";

// Only the name is filled in, so the narrowing under test has nothing but names to choose by.
std::vector<agentfw::ToolInfo> infos(const std::vector<std::string>& names) {
  std::vector<agentfw::ToolInfo> out;
  for (const std::string& n : names) out.push_back(agentfw::ToolInfo{n, "", {}});
  return out;
}
std::vector<std::string> names(const std::vector<agentfw::ToolInfo>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}
// A system message comes first, as in a real call, so a hook that judged by the system text
// instead of the user's words would show up.
std::vector<agentfw::Message> asking(std::string text) {
  return {agentfw::systemMessage("你是执行者"), agentfw::userMessage(std::move(text))};
}

// The hooks are created once and then called several times while liveList replaces the work list
// between calls. That is how the tests show that nothing is fixed when a hook is made.
class NarrowingTest : public TreeTest {
 protected:
  // Counts the log entries whose title matches exactly; each comparison adds 0 or 1.
  int notes(std::string_view title) const {
    int n = 0;
    for (const auto& [t, body] : runLog()) n += t == title;
    return n;
  }
};

// System and assistant texts are left out. The line break after each message keeps the last word
// of one from running into the first of the next.
TEST(UserTextTest, TheUserMessagesEachEndAtALineBreak) {
  EXPECT_EQ(internal::userText({agentfw::systemMessage("规则"), agentfw::userMessage("改标题"),
                                agentfw::assistantMessage("好"), agentfw::userMessage("再改副标题")}),
            "改标题\n再改副标题\n");
  EXPECT_EQ(internal::userText({agentfw::systemMessage("规则")}), "");
}

TEST_F(NarrowingTest, TheLocalNarrowingDropsOnlyLocalToolsTheItemMayNotUse) {
  const std::vector<std::string> offered = {"readfile", "writefile", "remember", "askuser", "api"};
  // Made before any item exists and used again after one is added, so the second result can only
  // come from reading the live list during the call.
  auto narrow = internal::narrowLocal(&r_.tools);
  EXPECT_EQ(names(narrow(asking("随便看看"), infos(offered))), offered) << "no item: every tool";

  // The item only asks for a check, so of the five offered tools just writefile goes. The name
  // "api" is no local tool and therefore not this hook's to judge.
  liveList({item("t1", "local", "核对首页标题")});
  EXPECT_THAT(names(narrow(asking("核对"), infos(offered))), ElementsAre("readfile", "remember", "askuser", "api"))
      << "a read-only item loses the writes; tools that are not local pass";
}

TEST_F(NarrowingTest, TheAPINarrowingKeepsTheUploadsTheHelpersAndEveryOtherTool) {
  std::vector<std::string> offered = {"readfile"};
  // The back-office functions sit between two tools of other kinds, so the result shows both that
  // the list shrinks and that its neighbours keep their places.
  for (const llm::ToolSpec& s : tool::capability::APIBoundSpecs()) offered.push_back(s.Name);
  offered.push_back("askuser");
  liveList({item("t1", "api", "把报价单 Q1 的标题改成新品")});

  auto narrow = internal::narrowAPI(&r_.tools);
  EXPECT_THAT(names(narrow(asking("改报价单标题"), infos({"readfile", "askuser"}))), ElementsAre("readfile", "askuser"))
      << "a list without back-office functions passes unchanged";
  const std::vector<std::string> kept = names(narrow(asking("改报价单标题"), infos(offered)));
  EXPECT_LT(kept.size(), offered.size());
  for (std::string_view always : {"readfile", "askuser", "uploadimage", "uploadfile", "readartifact", "listtools"}) {
    EXPECT_THAT(kept, Contains(std::string(always)));
  }
  // Order kept: what stays is a subsequence of what was offered.
  auto at = offered.begin();
  for (const std::string& k : kept) {
    // The search goes on from the previous match instead of from the start, so a name that was
    // offered earlier than the one before it is not found.
    at = std::find(at, offered.end(), k);
    ASSERT_NE(at, offered.end()) << k << " out of order";
  }
  // The text has the form userText gives it, one message ending in a line break, so this direct
  // call sees the same words as the hook did.
  const std::set<std::string> wanted = tool::capability::NarrowAPINames(&r_.tools, "改报价单标题\n");
  for (const std::string& k : kept) {
    // These four stay whatever the request says, so they need not be in the wanted set. Every
    // other kept name must be.
    if (k == "readfile" || k == "askuser" || k == "uploadimage" || k == "uploadfile") continue;
    EXPECT_TRUE(wanted.contains(k)) << k;
  }
}

TEST_F(NarrowingTest, TheCapabilityLineIsNotedOnlyWhenItChanges) {
  work::WorkItem t1 = item("t1", "exec", "软删收费项并改报价页 网页/报价.html");
  t1.Needs = {"quoteitem"};
  liveList({t1});
  // One call gives two hooks that belong together: the first narrows the tools and writes the log
  // note, the second returns the matching system text.
  auto [narrow, system] = internal::capCompose(r_, &r_.tools);
  const std::vector<agentfw::ToolInfo> offered = infos({"readfile", "writefile", "remember", "api"});
  (void)narrow(asking("开始"), offered);
  (void)narrow(asking("继续"), offered);
  EXPECT_EQ(notes("能力组装"), 1);

  // Adding a capability changes the line, so the third call writes the second note. The two calls
  // before had the same line and shared one.
  t1.Needs = {"quoteitem", "browse"};
  liveList({t1});
  (void)narrow(asking("继续"), offered);
  EXPECT_EQ(notes("能力组装"), 2);
  std::string body;
  for (const auto& [t, b] : runLog()) {
    // Later entries overwrite earlier ones, so the body checked below is that of the newest note.
    if (t == "能力组装") body = b;
  }
  // The item's own needs come first and in their order. The trailing comma means that further
  // capabilities follow the two that were named.
  EXPECT_THAT(body, StartsWith("能力=quoteitem,browse,"));
  EXPECT_THAT(system(asking("继续")), StartsWith("# 当前能力\n- quoteitem"));
}

TEST_F(NarrowingTest, TheExperienceTextComesFromTheItemOrElseFromTheRequest) {
  memory::Experience e;
  e.Caps = {"page-edit"};
  e.Trigger = "改首页标题";
  e.Steps = {{"", "本地执行", "writefile", "网页/index.html"}};
  e.Result = "标题改好了";
  e.Conclusion = "ok";
  ASSERT_THAT(internal::memory(r_).KeepExperience(core::Context::background(), e), IsOk());

  auto system = internal::experienceSystem(r_);
  // No list is live yet, so the capabilities have to be worked out from the request, which names a
  // page and a title and so matches the stored experience.
  const std::string fromRequest = system(asking("把 网页/index.html 的标题改成欢迎"));
  EXPECT_THAT(fromRequest, StartsWith(std::string(kHead)));
  EXPECT_THAT(fromRequest, HasSubstr("标题改好了"));

  // The item needs something the stored experience does not cover. The same request that matched
  // above now gives an empty text, without even the heading.
  work::WorkItem t1 = item("t1", "api", "发布首页");
  t1.Needs = {"quotation"};
  liveList({t1});
  EXPECT_EQ(system(asking("把 网页/index.html 的标题改成欢迎")), "")
      << "the item's capabilities win over the request's";
}

TEST_F(NarrowingTest, ThePlanSeesTheListAsItIsAtEveryCall) {
  auto system = internal::planSystem(r_);
  liveList({item("t1", "local", "改首页标题")});
  EXPECT_THAT(system(asking("继续")), HasSubstr("改首页标题"));
  // One item done and one open, hence 1 done, 0 failed, 1 left, 2 in all. The hook was made before
  // either list existed.
  liveList({item("t1", "local", "改首页标题", "done"), item("t2", "api", "发布首页")});
  const std::string now = system(asking("继续"));
  EXPECT_THAT(now, HasSubstr("发布首页"));
  EXPECT_THAT(now, HasSubstr("待办进度：完成 1 / 失败 0 / 剩余 1 / 共 2"));
}

}  // namespace
}  // namespace tevako::kernel::run
