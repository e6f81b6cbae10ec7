/*
 * Turns the record of a piece of work into JSON and back, and renders it as short text. Both
 * directions treat a record without steps as nothing: encoding gives "" and decoding gives
 * nullopt. The text form takes each step's capability from stepCap, which may ask the hook
 * installed at start, so the same record can read differently once a hook is set.
 */
#include "kernel/convo/experience.h"

#include "core/json.h"
#include "core/text.h"
#include "kernel/convo/internal/json_fields.h"

namespace tevako::kernel::convo {
namespace {

using core::json::Json;
using core::json::ObjectReader;
using core::json::Writer;
using namespace internal;

// Set once at start, before any turn runs; read without a lock afterwards.
ToolCapabilityFn& capabilityHook() {
  // Built on the first call, so it is ready even if a static initialiser elsewhere installs the
  // hook; the setter and the readers share this one object.
  static ToolCapabilityFn hook;
  return hook;
}

std::string trimLower(std::string_view s) { return core::text::lower(core::text::trim(s)); }

void writeStep(Writer& w, const Step& s) {
  w.beginObject();
  optString(w, "cap", s.Cap);
  optString(w, "agent", s.Agent);
  // Written even when empty, unlike the fields around it, so each stored step has its function
  // key.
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

core::Result<Experience> readExperience(const Json& j) {
  if (!j.is_object()) return core::Error(core::json::kErrWrongType, "experience is not a JSON object");
  TEVAKO_ASSIGN_OR_RETURN(auto r, ObjectReader::of(j));
  Experience e;
  TEVAKO_RETURN_IF_ERROR(r.read("caps", e.Caps));
  TEVAKO_RETURN_IF_ERROR(r.read("trigger", e.Trigger));
  // A missing or null "steps" leaves the list empty, which DecodeExperience then turns down; a
  // single bad step fails the whole record.
  if (const Json* steps = r.find("steps"); steps && !steps->is_null()) {
    if (!steps->is_array()) return core::Error(core::json::kErrWrongType, "steps is not a list");
    for (const Json& s : *steps) {
      TEVAKO_ASSIGN_OR_RETURN(Step step, readStep(s));
      e.Steps.push_back(std::move(step));
    }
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
  // Calling an empty std::function would throw.
  if (!hook) return "";
  return std::string(core::text::trim(hook(func)));
}

std::string stepCap(const Step& step) {
  // A blank Cap counts as empty: Cap "  " with the hook answer "Page" gives "page"; with no
  // answer, Agent " Editor " gives "editor".
  if (std::string c = trimLower(step.Cap); !c.empty()) return c;
  if (std::string c = toolCapabilityHook(step.Func); !c.empty()) return core::text::lower(c);
  return trimLower(step.Agent);
}

std::string Experience::StepsText() const {
  std::string out;
  for (size_t i = 0; i < Steps.size(); ++i) {
    const Step& s = Steps[i];
    // Two steps, the second without arguments, give "page｜save｜a.html；nav｜list".
    if (i) out += "；";
    out += stepCap(s);
    out += "｜";
    out += s.Func;
    if (!s.Args.empty()) out += "｜" + s.Args;
  }
  return out;
}

std::string Experience::Brief() const {
  // The result stands first, so cutting a long text loses the end of the steps before it touches
  // the result.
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

}  // namespace tevako::kernel::convo
