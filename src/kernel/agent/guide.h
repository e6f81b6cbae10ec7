// The guide agent's replies. "guide.md" makes the agent answer in one
// layout: words for the customer, the confirmed site portrait after
// "------已经确定信息-----", new lasting facts after "------新的事实-----"
// (each headed "事实##<n>"), optionally a choice block. ParseGuideReply
// splits such a reply into what the kernel keeps. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tevako::kernel::agent {

struct GuideReply {
  std::string say;                 // the text for the user
  std::string known;               // the portrait text; "" when none
  std::vector<std::string> facts;  // at most 3 new facts
};

// Never fails: a reply without the portrait marker is all `say`, trimmed,
// with no portrait and no facts. Before the marker, the prefixes
// "[回复与追问内容]", "回复客户和引导内容:" and "回复客户和引导内容：" are
// removed in this order, each when the text begins with it at that point.
GuideReply ParseGuideReply(std::string_view reply);

// The portrait and the facts from the text after the portrait marker: the
// portrait ends at the first "------新的事实-----" or "事实##"; the facts are
// read from there, before any choice block, at most 3, "无" meaning none.
struct GuideFacts {
  std::string known;
  std::vector<std::string> facts;
};
GuideFacts splitGuideFacts(std::string_view text);

// The text up to the first "----需要补充的问题----", then of that, up to the
// first "----回复用户内容----"; unchanged when neither occurs.
std::string_view cutBeforeGuideQuestions(std::string_view text);

// "画像当前缺 <n> 项。空白段越少越精简，空白段越多本轮追问越具体。", n being
// how many of the portrait's five sections are empty.
std::string GuideGapHint(std::string_view portrait);

}  // namespace tevako::kernel::agent
