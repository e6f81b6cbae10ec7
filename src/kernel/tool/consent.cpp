/*
 * Decides whether a high-risk operation or a publish may go ahead, from the user's message, an
 * optional hook and the constraints stored in State. allowDelete splits the risk text with
 * riskTarget, looks for a stored grant with allowsTarget and, after a fresh consent, records one
 * with grantTarget. Grants are stored as text, so tagOf and readGrant must agree on the tags.
 * ForbidsPublish is more than a query: it also updates the stored flags to match the message.
 */
#include "kernel/tool/consent.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "kernel/policy/reject.h"
#include "kernel/tool/api_catalog.h"

namespace tevako::kernel::tool {

namespace {

using core::text::trim;

bool holdsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view p : phrases) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The stored spelling of each kind. Entries without one of these heads are
// older grants, which count as deletions.
struct KindTag {
  RiskKind kind;
  std::string_view tag;
};
// These spellings are stored data. If "refund:" were renamed, an old "refund:42" would be read as
// a deletion grant for the target "refund:42".
constexpr std::array<KindTag, 5> kKindTags = {{
    {RiskKind::LocalDelete, "local-delete:"},
    {RiskKind::ServerDelete, "server-delete:"},
    {RiskKind::Refund, "refund:"},
    {RiskKind::Express, "express:"},
    {RiskKind::Other, "other:"},
}};

// A new kind needs a row in the table: with the empty tag returned here, its grants would be
// stored without a kind and read back as deletions.
std::string_view tagOf(RiskKind k) {
  for (const auto& t : kKindTags) {
    if (t.kind == k) return t.tag;
  }
  return {};
}

struct Grant {
  bool legacy = false;  // stored without a kind
  RiskKind kind = RiskKind::Other;
  std::string_view target;
};

// The target is a view into the entry, valid while that string stays unchanged in the list.
Grant readGrant(std::string_view entry) {
  for (const auto& t : kKindTags) {
    if (startsWith(entry, t.tag)) return Grant{false, t.kind, trim(entry.substr(t.tag.size()))};
  }
  return Grant{true, RiskKind::LocalDelete, trim(entry)};
}

// A target spelled for segment comparison: "/" separators, no leading "./",
// no trailing "/".
std::string segments(std::string_view s) {
  // For example ".\news\img\" becomes "news/img". The separators are changed first so that the two
  // loops below see one spelling; "/" alone is kept.
  std::string out(trim(s));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (startsWith(out, "./")) out.erase(0, 2);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The granted text covers the target: the same text, or the target lies
// beneath it by whole segments.
bool covers(std::string_view granted, std::string_view target) {
  std::string g = segments(granted);
  std::string t = segments(target);
  if (g.empty() || t.empty()) return false;
  if (t == g) return true;
  // The character after the shared part must be a separator: "news" covers "news/a.html" but not
  // "newsletter", where an "l" stands at that place.
  return t.size() > g.size() && startsWith(t, g) && t[g.size()] == '/';
}

bool sameKind(const Grant& g, RiskKind k) {
  if (g.legacy) return k == RiskKind::LocalDelete || k == RiskKind::ServerDelete;
  return g.kind == k;
}

}  // namespace

RiskTarget riskTarget(std::string_view risk) {
  std::string_view text = trim(risk);
  RiskTarget out;
  if (startsWith(text, "删除")) {
    out.Kind = RiskKind::LocalDelete;
  } else if (startsWith(text, "退款订单")) {
    out.Kind = RiskKind::Refund;
  } else if (startsWith(text, "更新订单快递单号")) {
    out.Kind = RiskKind::Express;
  }
  // The whole text is the target unless a prefix with its blank matches: "退款订单 1001" gives "1001",
  // while "退款订单" alone stays as it is. The kind was chosen without the blank, so it is set in both
  // cases.
  out.Target = std::string(text);
  for (std::string_view prefix : {"删除 ", "退款订单 ", "更新订单快递单号 "}) {
    if (startsWith(text, prefix)) {
      out.Target = std::string(trim(text.substr(prefix.size())));
      break;
    }
  }
  // A target equal to the text means no prefix was removed, and its first word would be the verb,
  // not a function name.
  if (out.Kind == RiskKind::LocalDelete && out.Target != text) {
    // The site API tools name the function first: "删除 deletepage <uuid>".
    std::string_view first = out.Target;
    first = first.substr(0, first.find_first_of(" \t"));
    if (findAPI(first)) out.Kind = RiskKind::ServerDelete;
  }
  return out;
}

bool allowsTarget(const Env* e, const RiskTarget& t) {
  if (!e || !e->State || trim(t.Target).empty()) return false;
  for (const std::string& entry : e->State->Constraints.DeleteOK) {
    Grant g = readGrant(entry);
    if (g.target.empty() || !sameKind(g, t.Kind)) continue;
    if (covers(g.target, t.Target)) return true;
  }
  return false;
}

void grantTarget(Env* e, const RiskTarget& t) {
  if (!e || !e->State) return;
  std::string_view target = trim(t.Target);
  if (target.empty()) return;
  std::string entry = std::string(tagOf(t.Kind)) + std::string(target);
  auto& list = e->State->Constraints.DeleteOK;
  // Compared as text, so "a/b" and "a\b" are both kept; covers treats them alike.
  for (const std::string& have : list) {
    if (have == entry) return;
  }
  list.push_back(std::move(entry));
}

bool looksLikeRiskPath(std::string_view text) {
  if (text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos) return true;
  return core::text::lowerAscii(text).find("uuid") != std::string::npos;
}

bool userConfirmsDelete(std::string_view text) {
  return holdsAny(text, {"确认删除", "确认，只删", "确认,只删", "确认删", "确认，删"});
}

core::Status allowDelete(Env* e, std::string_view risk) {
  if (!e) return {};
  RiskTarget t = riskTarget(risk);
  if (allowsTarget(e, t)) return {};
  if (e->AllowDelete) {
    core::Status asked = e->AllowDelete(ctx(e), risk);
    // A refused request records nothing, so the next call asks again; an accepted one is granted
    // below and later calls for that target skip the hook.
    if (!asked.ok()) return asked;
    grantTarget(e, t);
    return {};
  }
  // The same confirming phrases are required for refunds and the other kinds, not just for
  // deletions.
  if (trim(e->User).empty() || !userConfirmsDelete(e->User)) {
    return policy::Reject("confirm_delete", "这句没有确认删除或高危操作。先问用户是否确认执行：" + std::string(risk),
                          "用户回复「确认删除」后再调用");
  }
  // A target such as "news/a.html" must stand in the message exactly as spelled; one without a
  // separator or "uuid", such as an order number, needs the phrase alone.
  if (!t.Target.empty() && looksLikeRiskPath(t.Target) && e->User.find(t.Target) == std::string::npos) {
    return policy::Reject("confirm_delete", "确认对象与本次操作不符，禁止扩大删除。本次目标：" + t.Target,
                          "只确认这一条路径后再执行");
  }
  grantTarget(e, t);
  return {};
}

bool userForbidsPublish(std::string_view text) {
  return holdsAny(text, {"不要发布", "别发布", "先别发布", "不要上线", "只留在草稿", "不要写进官网", "不要发布到"});
}

bool userWantsPublish(std::string_view text) {
  // Has to come first, because "不要发布" contains "发布" and would otherwise count as a wish to
  // publish.
  if (userForbidsPublish(text)) return false;
  return holdsAny(text, {"发布", "上线", "同步到官网"});
}

bool ForbidsPublish(Env* e) {
  if (!e) return false;
  if (userWantsPublish(e->User)) {
    // Lifts the ban and no more: PublishOK is not set here.
    if (e->State) e->State->Constraints.NoPublish = false;
    return false;
  }
  if (userForbidsPublish(e->User)) {
    if (e->State) {
      // The permission is held in both the State and the Env, so both are withdrawn; the Env's
      // copy is cleared even without a State.
      e->State->Constraints.NoPublish = true;
      e->State->Constraints.PublishOK = false;
    }
    e->PublishOK = false;
    return true;
  }
  return e->State && e->State->Constraints.NoPublish;
}

}  // namespace tevako::kernel::tool
