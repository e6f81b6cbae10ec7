#include "kernel/memory/experience.h"

#include <algorithm>
#include <set>

#include "core/encoding.h"
#include "core/json.h"
#include "core/text.h"
#include "kernel/text/json_fields.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

using core::json::Json;
using core::json::ObjectReader;
using core::json::Writer;

// Set once at start, before any turn runs; read without a lock afterwards.
ToolCapabilityFn& capabilityHook() {
  static ToolCapabilityFn hook;
  return hook;
}

std::string trimLower(std::string_view s) { return core::text::lower(core::text::trim(s)); }

void writeStep(Writer& w, const Step& s) {
  w.beginObject();
  optString(w, "cap", s.Cap);
  optString(w, "agent", s.Agent);
  w.key("func").string(s.Func);
  optString(w, "args", s.Args);
  w.endObject();
}

core::Result<Step> readStep(const Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, ObjectReader::of(j));
  Step s;
  TEVAKO_RETURN_IF_ERROR(r.read("cap", s.Cap));
  TEVAKO_RETURN_IF_ERROR(r.read("agent", s.Agent));
  TEVAKO_RETURN_IF_ERROR(r.read("func", s.Func));
  TEVAKO_RETURN_IF_ERROR(r.read("args", s.Args));
  return s;
}

core::Result<std::vector<Step>> readSteps(const Json& j) {
  if (!j.is_array()) return core::Error(core::json::kErrWrongType, "steps is not a list");
  std::vector<Step> out;
  for (const Json& s : j) {
    TEVAKO_ASSIGN_OR_RETURN(Step step, readStep(s));
    out.push_back(std::move(step));
  }
  return out;
}

core::Result<Experience> readExperience(const Json& j) {
  if (!j.is_object()) return core::Error(core::json::kErrWrongType, "experience is not a JSON object");
  TEVAKO_ASSIGN_OR_RETURN(auto r, ObjectReader::of(j));
  Experience e;
  TEVAKO_RETURN_IF_ERROR(r.read("caps", e.Caps));
  TEVAKO_RETURN_IF_ERROR(r.read("trigger", e.Trigger));
  if (const Json* steps = r.find("steps"); steps && !steps->is_null()) {
    TEVAKO_ASSIGN_OR_RETURN(e.Steps, readSteps(*steps));
  }
  TEVAKO_RETURN_IF_ERROR(r.read("result", e.Result));
  TEVAKO_RETURN_IF_ERROR(r.read("basis", e.Basis));
  TEVAKO_RETURN_IF_ERROR(r.read("conclusion", e.Conclusion));
  return e;
}

}  // namespace

void setToolCapabilityHook(ToolCapabilityFn fn) { capabilityHook() = std::move(fn); }

std::string toolCapabilityHook(std::string_view func) {
  const ToolCapabilityFn& hook = capabilityHook();
  if (!hook) return "";
  return std::string(core::text::trim(hook(func)));
}

std::string stepCap(const Step& step) {
  if (std::string c = trimLower(step.Cap); !c.empty()) return c;
  if (std::string c = toolCapabilityHook(step.Func); !c.empty()) return core::text::lower(c);
  return trimLower(step.Agent);
}

namespace {

template <class ArgsFn>
std::string stepsText(const std::vector<Step>& steps, ArgsFn args) {
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (i) out += "；";
    out += stepCap(s);
    out += "｜";
    out += s.Func;
    if (!s.Args.empty()) out += "｜" + args(s.Args);
  }
  return out;
}

bool endsWithPage(std::string_view s) { return s.ends_with(".html") || s.ends_with(".htm"); }

// The executor names are roles, not capabilities: a step known only by the
// agent that ran it says nothing about the kind of work.
bool executorName(std::string_view cap) {
  for (std::string_view w : {"local", "api", "mix", "exec", "本地执行", "后台维护", "通用执行"}) {
    if (cap == w) return true;
  }
  return false;
}

}  // namespace

std::string Experience::StepsText() const {
  return stepsText(Steps, [](const std::string& a) { return a; });
}

std::string Experience::GeneralizedStepsText() const {
  return stepsText(Steps, [](const std::string& a) { return GeneralizeStepArgs(a); });
}

std::string Experience::Fingerprint() const {
  if (Steps.empty()) return "";
  std::string bytes;
  for (const Step& s : Steps) {
    bytes += stepCap(s);
    bytes += '|';
    bytes += trimLower(s.Func);
    bytes += '|';
    bytes += GeneralizeStepArgs(s.Args);
    bytes += ';';
  }
  bytes += '#';
  bytes += core::text::trim(Conclusion);
  return core::sha256Hex(bytes);
}

std::string GeneralizeStepArgs(std::string_view args) {
  if (args.empty()) return "";
  std::vector<std::string> pieces = text::split(args, "，");
  for (std::string& piece : pieces) {
    std::string_view t = core::text::trim(piece);
    if (t.starts_with("草稿/") && endsWithPage(t)) {
      piece = "{草稿页}";
    } else if (t.starts_with("网页/") && endsWithPage(t)) {
      piece = "{站点页}";
    } else if (t.starts_with("文档/")) {
      piece = "{文档}";
    } else if (endsWithPage(t)) {
      piece = "{目标页面}";
    }
  }
  return text::join(pieces, "，");
}

std::vector<std::string> NormalizeCaps(const std::vector<std::string>& caps) {
  std::set<std::string> names;
  for (const std::string& c : caps) {
    std::string n = trimLower(c);
    if (!n.empty()) names.insert(std::move(n));
  }
  return {names.begin(), names.end()};
}

std::vector<std::string> CapsFromSteps(const std::vector<Step>& steps) {
  std::vector<std::string> caps;
  for (const Step& s : steps) {
    std::string c = stepCap(s);
    if (!c.empty() && !executorName(c)) caps.push_back(std::move(c));
  }
  return NormalizeCaps(caps);
}

void PrepareExperience(Experience& e) {
  for (Step& s : e.Steps) {
    if (std::string cap = toolCapabilityHook(s.Func); !cap.empty()) {
      s.Cap = std::move(cap);
    } else if (core::text::trim(s.Cap).empty()) {
      s.Cap = stepCap(s);
    }
  }
  std::vector<std::string> all = e.Caps;
  for (std::string& c : CapsFromSteps(e.Steps)) all.push_back(std::move(c));
  e.Caps = NormalizeCaps(all);
}

bool CapsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> na = NormalizeCaps(a), nb = NormalizeCaps(b);
  if (na.empty() || nb.empty()) return false;
  for (const std::string& x : na) {
    if (std::binary_search(nb.begin(), nb.end(), x)) return true;
  }
  return false;
}

bool CapsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return NormalizeCaps(a) == NormalizeCaps(b);
}

double CapsJaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> na = NormalizeCaps(a), nb = NormalizeCaps(b);
  if (na.empty() || nb.empty()) return 0;
  std::vector<std::string> shared, all;
  std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(shared));
  std::set_union(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(all));
  return static_cast<double>(shared.size()) / static_cast<double>(all.size());
}

std::string Experience::Brief() const {
  return core::text::cut("结果：" + Result + "\n步骤：" + StepsText(), 200);
}

std::string EncodeExperience(const Experience& e) {
  if (e.Empty()) return "";
  Writer w;
  w.beginObject();
  optList(w, "caps", e.Caps);
  w.key("trigger").string(e.Trigger);
  w.key("steps").beginArray();
  for (const Step& s : e.Steps) writeStep(w, s);
  w.endArray();
  w.key("result").string(e.Result);
  optList(w, "basis", e.Basis);
  optString(w, "conclusion", e.Conclusion);
  w.endObject();
  return w.take();
}

std::optional<Experience> DecodeExperience(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return std::nullopt;
  auto j = core::json::parse(t);
  if (!j.ok()) return std::nullopt;
  auto e = readExperience(*j);
  if (!e.ok() || e->Empty()) return std::nullopt;
  return std::move(e).value();
}

std::string encodeSteps(const Experience& e) {
  Writer w;
  w.beginObject();
  optList(w, "caps", NormalizeCaps(e.Caps));
  w.key("steps").beginArray();
  for (const Step& s : e.Steps) writeStep(w, s);
  w.endArray();
  optString(w, "conclusion", e.Conclusion);
  w.endObject();
  return w.take();
}

Experience decodeSteps(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return {};
  Experience e;
  bool read = false;
  if (t.starts_with("{")) {
    // The steps object is a record of the same keys (caps, steps,
    // conclusion); whatever else it holds is not kept below.
    if (auto j = core::json::parse(t); j.ok()) {
      if (auto obj = readExperience(*j); obj.ok()) {
        e = std::move(obj).value();
        read = true;
      }
    }
  }
  if (!read) {
    // Older rows keep a bare list of steps.
    if (auto j = core::json::parse(t); j.ok()) {
      if (auto steps = readSteps(*j); steps.ok()) e.Steps = std::move(steps).value();
    }
  }
  PrepareExperience(e);
  Experience out;
  out.Caps = std::move(e.Caps);
  out.Steps = std::move(e.Steps);
  out.Conclusion = std::move(e.Conclusion);
  return out;
}

std::string encodeBasis(const std::vector<std::string>& basis) {
  if (basis.empty()) return "";
  Writer w;
  stringList(w, basis);
  return w.take();
}

std::vector<std::string> decodeBasis(std::string_view text) {
  if (core::text::trim(text).empty()) return {};
  auto j = core::json::parse(text);
  if (!j.ok() || !j->is_array()) return {};
  std::vector<std::string> out;
  for (const Json& v : *j) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace tevako::kernel::memory
