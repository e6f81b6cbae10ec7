/*
 * Keeps the agents in one process-wide vector and answers questions about them by scanning it in
 * registration order. Register fills it and must be finished before readers on other threads
 * start, because nothing here locks. Listed and PlanListed filter by flags and then by the turn's
 * availability, and hand out copies of the specs. PlanRoster sends such a list through rosterLines
 * and DescOf to make text, while Find, IsCall and Display match names without asking about
 * availability.
 */
#include "kernel/agent/registry.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace tevako::kernel::agent {

namespace {

// Written only by Register during start-up; read-only afterwards.
std::vector<Spec>& registry() {
  // Built on the first call, so a Register that runs early in start-up still finds a constructed
  // vector.
  static std::vector<Spec> specs;
  return specs;
}

}  // namespace

std::string toJson(const Slot& s) {
  core::json::Writer w;
  w.beginObject();
  w.key("name").string(s.Name);
  w.key("desc").string(s.Desc);
  w.key("image").boolean(s.Image);
  w.key("vector").boolean(s.Vector);
  w.endObject();
  return w.take();
}

core::Status Register(Spec spec) {
  if (!safeToolName(spec.Call)) {
    return core::Error(fmt::format("Agent 函数名不合法：{} {}", spec.Name, spec.Call));
  }
  for (const Spec& s : registry()) {
    if (s.Name == spec.Name) return core::Error(fmt::format("Agent 名称重复：{}", spec.Name));
    if (s.Call == spec.Call) return core::Error(fmt::format("Agent 函数名重复：{}", spec.Call));
  }
  registry().push_back(std::move(spec));
  return core::okStatus();
}

bool available(const Spec& s, tool::Env* e) { return !s.Available || s.Available(e); }

std::vector<Spec> Listed(tool::Env* e) {
  std::vector<Spec> out;
  for (const Spec& s : registry()) {
    // The flags come first, so the Available callback does not run for an entry they already rule
    // out.
    if (!s.Hidden && !s.Optional && available(s, e)) out.push_back(s);
  }
  return out;
}

std::vector<Spec> PlanListed(tool::Env* e) {
  std::vector<Spec> out;
  for (const Spec& s : registry()) {
    if (s.UnderPlan && !s.Optional && available(s, e)) out.push_back(s);
  }
  return out;
}

bool listsCall(const std::vector<Spec>& specs, std::string_view call) {
  for (const Spec& s : specs) {
    if (s.Call == call) return true;
  }
  return false;
}

std::string DescOf(tool::Env* e, const Spec& s) {
  if (s.Brief) {
    std::string brief = s.Brief(e);
    std::string_view t = core::text::trim(brief);
    // The trimmed view points into `brief`, a local, so it must be copied before returning.
    if (!t.empty()) return std::string(t);
  }
  return s.Desc;
}

std::string rosterLines(const std::vector<Spec>& specs, tool::Env* e, bool withNotes) {
  std::string out;
  for (const Spec& s : specs) {
    if (!out.empty()) out += "\n";
    out += fmt::format("- {}（{}）：{}", s.Call, s.Name, DescOf(e, s));
    if (withNotes && !s.PlanNote.empty()) out += "。" + s.PlanNote;
  }
  return out;
}

std::string PlanRoster(tool::Env* e) { return rosterLines(PlanListed(e), e, true); }

std::optional<Spec> Find(std::string_view name) {
  for (const Spec& s : registry()) {
    if (s.Name == name) return s;
  }
  return std::nullopt;
}

bool IsCall(std::string_view text) {
  if (text.empty() || text == kReceptionCall || text == kReceptionName) return false;
  for (const Spec& s : registry()) {
    if (!s.Hidden && (s.Call == text || s.Name == text)) return true;
  }
  return false;
}

std::string Display(std::string_view text) {
  if (text == kReceptionCall || text == kReceptionName) return std::string(kReceptionName);
  for (const Spec& s : registry()) {
    // Both names are tested entry by entry, so an earlier entry's call name wins over a later
    // entry's display name.
    if (s.Name == text || s.Call == text) return s.Name;
  }
  return std::string(text);
}

std::vector<Slot> ModelSlots() {
  std::vector<Slot> out;
  out.push_back({std::string(kReceptionName), "每句话先到它，决定交给谁"});
  for (const Spec& s : registry()) {
    if (!s.Hidden && !s.Optional) out.push_back({s.Name, s.Desc, s.Name == "配图"});
  }
  // A second pass puts hidden agents after the visible ones; Optional is not tested, so an entry
  // with both flags still gets a slot.
  for (const Spec& s : registry()) {
    if (s.Hidden) out.push_back({s.Name, s.Desc});
  }
  out.push_back({"记忆向量", "记忆召回和经验整合算向量。没有可用的向量模型时退回字频", false, true});
  return out;
}

}  // namespace tevako::kernel::agent
