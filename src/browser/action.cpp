/*
 * Drives a page through a list of scripted steps and keeps the login used by them out of memory
 * and logs afterwards. ExecuteActions picks an exec function for each step and puts the step
 * number into its error. Click and fill first try a numeric selector as a backend DOM node over
 * the browser's debugging protocol, and otherwise use the selector helpers of internal/dom.h.
 * Successful steps end in a short pause, so the page has time to react before the next one.
 */
#include "browser/action.h"

#include <string.h>

#include <charconv>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "browser/internal/dom.h"
#include "browser/render.h"
#include "browser/session.h"
#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"

namespace tevako::browser {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The bytes are zeroed before clear(), which only resets the length and would leave the text in
// the buffer. explicit_bzero is used because a plain memset of memory about to be released may be
// optimised away.
void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
  s.shrink_to_fit();
}

// A decimal integer (optional sign); nullopt for anything else.
std::optional<int64_t> readInt(std::string_view s) {
  s = core::text::trim(s);
  // from_chars accepts a leading "-" but not "+".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "12px" is refused, as is a number too large for int64_t.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A selector that reads as a decimal integer above 0 names an outline node.
std::optional<int64_t> nodeId(const std::string& selector) {
  // "42" is a node id; "#42", "0" and "-3" are left to be read as selectors.
  auto v = readInt(selector);
  if (v && *v > 0) return v;
  return std::nullopt;
}

// Calls `fn` on the element of a backend DOM node, with a user gesture.
// Errors: the node cannot be resolved, or the function threw ("<what>
// exception: …").
core::Status callOnNode(Session& s, int64_t backendId, const std::string& fn, const char* what) {
  // Two calls are needed: the backend id is first resolved to a remote object id, and the function
  // is then called with that object as `this`.
  TEVAKO_ASSIGN_OR_RETURN(Json r, s.Command("DOM.resolveNode", {{"backendNodeId", backendId}}));
  std::string objectId;
  if (auto o = r.find("object"); o != r.end() && o->is_object() && o->contains("objectId") && (*o)["objectId"].is_string()) {
    objectId = (*o)["objectId"].get<std::string>();
  }
  if (objectId.empty()) return core::Error("node cannot be resolved");
  TEVAKO_ASSIGN_OR_RETURN(Json c, s.Command("Runtime.callFunctionOn", {{"objectId", objectId},
                                                                        {"functionDeclaration", fn},
                                                                        {"userGesture", true},
                                                                        {"awaitPromise", true}}));
  // A throwing page function still yields a successful protocol reply, so the exception has to be
  // looked for in it. The exception's description is preferred to the general text.
  if (auto ex = c.find("exceptionDetails"); ex != c.end() && ex->is_object()) {
    std::string text = ex->value("text", std::string());
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object() && e->contains("description")) {
      text = (*e)["description"].is_string() ? (*e)["description"].get<std::string>() : text;
    }
    return core::Error(fmt::format("{} exception: {}", what, text));
  }
  return core::okStatus();
}

}  // namespace

std::string toJson(const ActionStep& s) {
  core::json::Writer w;
  w.beginObject().key("type").string(s.Type);
  if (!s.Selector.empty()) w.key("selector").string(s.Selector);
  if (!s.Value.empty()) w.key("value").string(s.Value);
  w.endObject();
  return w.take();
}

core::Status AccountSecret::UnmarshalJSON(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  auto wipeParsed = [&] {
    if (j.is_object()) {
      for (auto& [k, v] : j.items()) {
        // get_ref reaches the string inside the parsed value; get would wipe a copy and leave the
        // original.
        if (v.is_string()) wipe(v.get_ref<std::string&>());
      }
    }
  };
  if (j.is_discarded()) return core::Error(core::json::kErrBadJson);
  auto reader = core::json::ObjectReader::of(j);
  if (!reader.ok()) {
    wipeParsed();
    return reader.error();
  }
  std::string user, pass;
  core::Status st = reader->read("username", user);
  if (st.ok()) st = reader->read("password", pass);
  // Runs before the status is looked at, so the parsed strings are cleared whether or not both
  // reads succeeded.
  wipeParsed();
  if (!st.ok()) {
    wipe(user);
    wipe(pass);
    return st;
  }
  // Members are touched only from here on, after both reads succeeded. An empty password leaves
  // the current one in place.
  Username = std::move(user);
  if (!pass.empty()) SetPassword(pass);
  wipe(pass);
  return core::okStatus();
}

// Both buffers are wiped before `p` is read, so `p` must not point into this object's own
// password.
void AccountSecret::SetPassword(std::string_view p) {
  wipe(passBytes_);
  wipe(Password);
  passBytes_.assign(p.data(), p.size());
  Password.assign(p.data(), p.size());
}

void AccountSecret::Wipe() {
  wipe(passBytes_);
  wipe(Password);
  wipe(Username);
}

core::Status execClick(Session& s, const std::string& selector) {
  if (selector.empty()) return core::Error("选择器不能为空");
  if (auto id = nodeId(selector)) {
    bool clicked =
        callOnNode(s, *id,
                   "function() { this.scrollIntoView({ behavior: 'instant', block: 'center' }); this.click(); }", "click")
            .ok();
    // The node may not resolve or its click may throw, so the same number is then tried as an
    // element id and as a data-ax-id attribute.
    if (!clicked) {
      std::string q = quoteJSString(selector);
      std::string script = fmt::format(
          "(() => {{ const el = document.getElementById({0}) || document.querySelector('[data-ax-id=\"' + CSS.escape({0}) + '\"]');"
          " if (!el) return false; el.scrollIntoView({{ behavior: 'instant', block: 'center' }}); el.click(); return true; }})()",
          q);
      TEVAKO_ASSIGN_OR_RETURN(Json found, s.Evaluate(script));
      // The script returns false when neither lookup finds an element.
      if (!(found.is_boolean() && found.get<bool>())) {
        return core::Error(fmt::format("未找到语义树节点编号对应的元素: {}", selector));
      }
    }
    return s.Pause(200ms);
  }
  TEVAKO_RETURN_IF_ERROR(internal::waitAndScroll(s, selector));
  TEVAKO_RETURN_IF_ERROR(s.Pause(150ms));
  TEVAKO_RETURN_IF_ERROR(internal::click(s, selector));
  return s.Pause(250ms);
}

core::Status execFill(Session& s, const std::string& selector, const std::string& text) {
  if (selector.empty()) return core::Error("选择器不能为空");
  if (auto id = nodeId(selector)) {
    // JSON quoting turns the text into a script literal, so quotes and line breaks in it do not
    // end the string early.
    std::string literal = core::json::quote(text);
    // Assigning `value` from script fires no events, so input and change are dispatched by hand
    // for the page's listeners.
    std::string fn = fmt::format(
        "function() {{ this.scrollIntoView({{ behavior: 'instant', block: 'center' }}); this.value = {}; "
        "this.dispatchEvent(new Event('input', {{ bubbles: true }})); this.dispatchEvent(new Event('change', {{ bubbles: true }})); }}",
        literal);
    core::Status st = callOnNode(s, *id, fn, "fill");
    ::explicit_bzero(literal.data(), literal.size());
    ::explicit_bzero(fn.data(), fn.size());
    if (st.ok()) return s.Pause(150ms);
  }
  TEVAKO_RETURN_IF_ERROR(internal::waitAndScroll(s, selector));
  // Old content is cleared first, or the new text would be added to it.
  TEVAKO_RETURN_IF_ERROR(internal::clearAll(s, selector));
  TEVAKO_RETURN_IF_ERROR(internal::typeInto(s, selector, text));
  return s.Pause(150ms);
}

core::Status execScroll(Session& s, int64_t pixels) {
  (void)s.Evaluate(fmt::format("window.scrollBy({{ top: {}, behavior: 'instant' }})", pixels));
  return s.Pause(200ms);
}

core::Status execScrollTo(Session& s, const std::string& selector) {
  if (selector.empty()) return core::Error("滚动目标选择器不能为空");
  TEVAKO_RETURN_IF_ERROR(internal::waitAndScroll(s, selector));
  return s.Pause(200ms);
}

core::Status ExecuteActions(Session& s, const std::vector<ActionStep>& steps, AccountSecret* secret) {
  // A destructor does the wiping, so the early returns in the loop are covered too; a null secret
  // is skipped.
  struct WipeOnExit {
    AccountSecret* secret;
    ~WipeOnExit() {
      if (secret) secret->Wipe();
    }
  } guard{secret};
  int n = 0;
  for (const ActionStep& step : steps) {
    ++n;
    if (auto e = s.Ctx.err()) return *e;
    std::string kind = core::text::lowerAscii(core::text::trim(step.Type));
    std::string sel(core::text::trim(step.Selector));
    if (kind == "fill") {
      // Works on a copy, so the wipe below leaves the step intact. A placeholder counts only as
      // the entire value: "{{password}}" is replaced, "x{{password}}" is typed as it stands.
      std::string value = step.Value;
      if (secret && step.Value == "{{password}}") {
        value = secret->Password;
      } else if (secret && step.Value == "{{username}}") {
        value = secret->Username;
      }
      core::Status st = execFill(s, sel, value);
      wipe(value);
      if (!st.ok()) return st.error().wrap(fmt::format("步骤 {} 填表 [{}] 失败: ", n, sel));
    } else if (kind == "wait") {
      int64_t ms = readInt(step.Value).value_or(0);
      // Out-of-range waits are not clamped: "3000", "0" and "soon" all become 500 ms.
      if (ms < 1 || ms > 2000) ms = 500;
      TEVAKO_RETURN_IF_ERROR(s.Pause(std::chrono::milliseconds(ms)));
    } else if (kind == "click") {
      if (core::Status st = execClick(s, sel); !st.ok()) return st.error().wrap(fmt::format("步骤 {} 点击 [{}] 失败: ", n, sel));
    } else if (kind == "scroll") {
      int64_t px = readInt(step.Value).value_or(0);
      // Missing, unreadable and zero distances scroll down 500 pixels; a negative one scrolls up.
      if (px == 0) px = 500;
      if (core::Status st = execScroll(s, px); !st.ok()) return st.error().wrap(fmt::format("步骤 {} 滚动失败: ", n));
    } else if (kind == "scroll_to") {
      if (core::Status st = execScrollTo(s, sel); !st.ok()) {
        return st.error().wrap(fmt::format("步骤 {} 滚至目标 [{}] 失败: ", n, sel));
      }
    }
  }
  return core::okStatus();
}

std::string SanitizeLog(std::string_view text) {
  // Matches a key, ":" or "=", and a value running up to a quote, comma, space or closing bracket;
  // "pwd=abc" becomes "pwd: "******"".
  static const core::Pattern kKeyValue{
      R"((?i)(password|passwd|pwd|credentials|secret)["']?\s*[:=]\s*["']?[^"',\s\]}]+)"};
  // The s flag lets the value span lines, and the lazy match stops at the first closing tag, so
  // text between two parameters survives.
  static const core::Pattern kParameter{
      R"((?is)(<parameter\s*=\s*(?:credentials|password)>).*?(</parameter>))"};
  std::string out(text);
  RE2::GlobalReplace(&out, kKeyValue, R"(\1: "******")");
  RE2::GlobalReplace(&out, kParameter, R"(\1******\2)");
  return out;
}

}  // namespace tevako::browser
