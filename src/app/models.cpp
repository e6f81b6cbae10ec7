/*
 * Settles which model id may be used and turns the organisation's model list into briefs and a
 * Qwen choice. Ids and names from callers are trimmed first, and modelOn decides the reserved ones
 * by the organisation route before it looks at stored entries. knownModel builds on modelOn, and
 * agentModelOf on usableFor. For the organisation, names from fetchInferenceModels have the shape
 * that memberBriefsFromNames and the pick functions take. No state is kept between calls; apart
 * from the network fetch and the configuration read in pickMemberQwenName, results come from the
 * arguments and the kernel's slot list.
 */
#include "app/models.h"

#include <set>

#include "center/config.h"
#include "core/json.h"
#include "core/text.h"

namespace tevako::app {

namespace {

constexpr std::string_view kOfficial = "official";
constexpr std::string_view kMemberPrefix = "member:";

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// The empty id counts as reserved because modelOn reads it as the organisation route. Without this
// test the fallback scan in knownModel could return a stored entry whose id means that route.
bool reserved(std::string_view id) {
  std::string t = trimmed(id);
  return t.empty() || t == kOfficial || isMemberModelID(t);
}

// Token and base URL are not looked at here, unlike in usableFor, so an entry can be on without
// being complete enough for an agent slot.
bool chatCapable(const session::LLM& m) { return !m.Off && (m.Text || m.Image || m.Paint || m.Video); }

using core::text::blank;

}  // namespace

// ---- managed models ----

bool modelOn(std::string_view id, const session::State& st) {
  std::string t = trimmed(id);
  if (t.empty() || t == kOfficial || isMemberModelID(t)) return !st.OfficialOff;
  for (const auto& m : st.Models) {
    // The first entry with this id decides, even if a later duplicate is switched on.
    if (m.ID == t) return chatCapable(m);
  }
  return false;
}

std::string knownModel(std::string_view id, const std::vector<ModelBrief>& briefs, const session::State& st) {
  std::string t = trimmed(id);
  // The empty id passes modelOn while the route is on, so it is tested separately; it names no
  // model and must fall through to the defaults below.
  if (!t.empty() && modelOn(t, st)) {
    if (t == kOfficial) return briefs.empty() ? std::string(kOfficial) : briefs.front().id;
    if (isMemberModelID(t)) {
      // With no briefs there is nothing to check the id against, so it is kept.
      if (briefs.empty()) return t;
      for (const auto& b : briefs) {
        if (b.id == t) return t;
      }
      return briefs.front().id;
    }
    return t;
  }
  if (st.OfficialOff || briefs.empty()) {
    for (const auto& m : st.Models) {
      if (!reserved(m.ID) && chatCapable(m)) return m.ID;
    }
    return "";
  }
  return briefs.front().id;
}

// ---- agent model slots ----

std::optional<Slot> findSlot(std::string_view name) {
  std::string t = trimmed(name);
  for (Slot& s : kernel::agent::ModelSlots()) {
    if (s.Name == t) return s;
  }
  return std::nullopt;
}

bool usableFor(const Slot& slot, const session::LLM& m) {
  if (m.ID.empty() || m.ID == kOfficial || m.Off || blank(m.Token) || blank(m.BaseURL)) return false;
  // The image flag is tested before the vector flag, so a slot with both set is judged by Paint
  // alone.
  if (slot.Image) return m.Paint;
  if (slot.Vector) return m.Vector;
  return m.Text;
}

std::optional<session::LLM> agentModelOf(const Slot& slot, const session::State& st) {
  auto it = st.AgentModels.find(slot.Name);
  if (it == st.AgentModels.end()) return std::nullopt;
  std::string id = trimmed(it->second);
  if (id.empty()) return std::nullopt;
  for (const auto& m : st.Models) {
    // Unlike modelOn, the search goes on past an unusable entry, so a later one with the same id
    // can still serve the slot.
    if (m.ID == id && usableFor(slot, m)) return m;
  }
  return std::nullopt;
}

// ---- organisation models ----

bool isMemberModelID(std::string_view id) {
  // substr stops at the end of a shorter id, so "mem" is compared as it is and fails.
  return core::text::trim(id).substr(0, kMemberPrefix.size()) == kMemberPrefix;
}

std::pair<std::string, bool> memberModelName(std::string_view id) {
  std::string t = trimmed(id);
  if (t == kOfficial) return {"", true};
  if (!isMemberModelID(t)) return {"", false};
  // "member: qwen-x " gives "qwen-x", while a bare "member:" passes the prefix test but has no
  // name and is refused.
  std::string name = trimmed(std::string_view(t).substr(kMemberPrefix.size()));
  if (name.empty()) return {"", false};
  return {name, true};
}

bool isMemberQwenChat(std::string_view name) {
  std::string n = core::text::lower(core::text::trim(name));
  return !n.empty() && n.find("qwen") != std::string::npos && n.find("embed") == std::string::npos;
}

std::string memberModelLabel(std::string_view name) {
  std::string n = trimmed(name);
  size_t slash = n.rfind('/');
  // For "org/qwen-7b" the slash is at 3 and the label starts at 4; for "org/" that start equals
  // the length 4, so the whole name stays.
  if (slash == std::string::npos || slash + 1 == n.size()) return n;
  return n.substr(slash + 1);
}

std::vector<ModelBrief> memberBriefsFromNames(const std::vector<std::string>& names) {
  std::vector<ModelBrief> out;
  for (const auto& n : names) out.push_back({std::string(kMemberPrefix) + trimmed(n), memberModelLabel(n)});
  return out;
}

std::vector<ModelBrief> filterMemberQwenBriefs(const std::vector<ModelBrief>& briefs) {
  std::vector<ModelBrief> out;
  for (const auto& b : briefs) {
    auto [name, ok] = memberModelName(b.id);
    // "official" comes back as ok with an empty name, hence the separate test for the name.
    if (ok && !name.empty() && isMemberQwenChat(name)) out.push_back(b);
  }
  return out;
}

std::string pickMemberQwenNameWith(const std::vector<std::string>& names, std::string_view preferred,
                                   std::string_view officialModel) {
  auto match = [&](std::string_view candidate) -> std::string {
    std::string c = trimmed(candidate);
    if (!isMemberQwenChat(c)) return "";
    if (names.empty()) return c;
    for (const auto& n : names) {
      // The list's own spelling is returned, not the candidate's. List order decides: for
      // "qwen-x", an earlier "a/qwen-x" wins by its label over a later "qwen-x".
      if (n == c || memberModelLabel(n) == c) return n;
      // This catches candidates that hold a slash themselves: "b/qwen-x" (8 characters) fits
      // "a/b/qwen-x" (10), as the tail from 2 is equal and index 1 is "/". The strict size test
      // keeps that index from going below zero.
      if (n.size() > c.size() && n.compare(n.size() - c.size(), c.size(), c) == 0 &&
          n[n.size() - c.size() - 1] == '/') {
        return n;
      }
    }
    return "";
  };
  if (std::string m = match(preferred); !m.empty()) return m;
  if (std::string m = match(officialModel); !m.empty()) return m;
  for (const auto& n : names) {
    if (isMemberQwenChat(n)) return n;
  }
  return "";
}

std::string pickMemberQwenName(const std::vector<std::string>& names, std::string_view preferred) {
  core::Result<center::Config> cfg = center::Load();
  // An empty official model fails the Qwen test in match, so an unreadable configuration merely
  // skips that step.
  return pickMemberQwenNameWith(names, preferred, cfg.ok() ? cfg->OfficialModel : std::string());
}

core::Result<std::vector<std::string>> fetchInferenceModels(const core::Context& ctx, std::string_view baseURL,
                                                            std::string_view key, const httpx::Client& http) {
  // Trailing slashes go so that "host/v1//" becomes "host/v1/models"; a base of slashes alone ends
  // up empty and is refused below.
  std::string base = trimmed(baseURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string k = trimmed(key);
  if (base.empty() || k.empty()) return core::Error("缺少推理地址或成员 Key");
  httpx::Request req;
  req.url = base + "/models";
  req.headers = {{"Authorization", "Bearer " + k}};
  constexpr size_t kLimit = 2 * 1024 * 1024;
  core::Result<httpx::Response> res = http.withTimeout(std::chrono::seconds(20)).Do(ctx, req, kLimit);
  if (!res.ok()) return res.error().wrap("拉取组织模型列表失败: ");
  if (res->status < 200 || res->status > 299) {
    std::string body = trimmed(res->body);
    return core::Error("拉取组织模型列表失败: " + (body.empty() ? res->statusLine : body));
  }
  // Tested before parsing, so an oversized reply is reported as such and not as broken JSON.
  if (res->overLimit) return core::Error("模型列表无法解析: 回复超过 2 MiB");
  core::Result<core::json::Json> doc = core::json::parse(res->body);
  if (!doc.ok()) return doc.error().wrap("模型列表无法解析: ");
  std::vector<std::string> names;
  std::set<std::string> seen;
  const core::json::Json& j = *doc;
  if (!j.is_object()) return core::Error("模型列表无法解析: 回复不是 JSON 对象");
  // A missing or null list is an empty result, not an error; the pick functions then accept a Qwen
  // candidate unchecked.
  if (!j.contains("data") || j["data"].is_null()) return names;
  if (!j["data"].is_array()) return core::Error("模型列表无法解析: data 不是数组");
  for (const auto& item : j["data"]) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
    std::string id = trimmed(item["id"].get<std::string>());
    if (id.empty() || !seen.insert(id).second) continue;
    names.push_back(id);
  }
  return names;
}

}  // namespace tevako::app
