/*
 * Acts on page elements picked by a CSS selector: waiting, scrolling, clicking, clearing and
 * typing. Scripts run in the page through the Session find and measure elements, while clicks and
 * keys go out as DevTools Input commands. click and typeInto first wait for a visible element,
 * waitAndScroll for one that merely exists, and clearAll does not wait. No state is kept between
 * calls, and a failing Session call ends the action with its error.
 */
#include "browser/internal/dom.h"

#include <string.h>

#include <chrono>

#include <fmt/format.h>

#include "browser/render.h"
#include "browser/session.h"
#include "core/text.h"

namespace tevako::browser::internal {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// How often a wait for an element looks again.
constexpr auto kPollEvery = 50ms;

// A script body run on the first match `el` (null when none).
std::string onFirst(const std::string& selector, const std::string& body) {
  // Doubled braces are fmt's escape for single ones. The body is an argument, so its own braces
  // are left alone and must not be doubled.
  return fmt::format("(() => {{ const el = document.querySelector({}); {} }})()", quoteJSString(selector), body);
}

// Scrolls the first match `el` into view when it is not in the viewport:
// centred vertically; sideways only when no part of it is in view across,
// so an element wider than the screen keeps its left edge where it was.
constexpr const char* kScrollIfNeeded =
    "if (!el) return false; const r = el.getBoundingClientRect();"
    " const across = r.right > 0 && r.left < innerWidth, down = r.bottom > 0 && r.top < innerHeight;"
    " if (across && down) return true; const x = window.scrollX;"
    " el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});"
    " if (across) window.scrollTo({left: x, top: window.scrollY, behavior: 'instant'}); return true;";

// An element inside a display:none parent keeps its own display value but has no client rects, so
// the last test is what catches it.
constexpr const char* kVisibleTest =
    "const vis = (e) => { if (!e.isConnected) return false; const cs = getComputedStyle(e);"
    " if (cs.visibility === 'hidden' || cs.display === 'none') return false;"
    " return e.getClientRects().length > 0; };";

}  // namespace

// Sets no time limit of its own: the loop ends when the element is found or when Evaluate or Pause
// fails. Each round queries afresh, so an element the page replaces meanwhile is still found.
core::Status waitFor(Session& s, const std::string& selector, bool visible) {
  std::string script = onFirst(selector, std::string(kVisibleTest) +
                                             (visible ? " return !!el && vis(el);" : " return !!el;"));
  for (;;) {
    TEVAKO_ASSIGN_OR_RETURN(Json found, s.Evaluate(script));
    if (found.is_boolean() && found.get<bool>()) return core::okStatus();
    TEVAKO_RETURN_IF_ERROR(s.Pause(kPollEvery));
  }
}

core::Status waitAndScroll(Session& s, const std::string& selector) {
  TEVAKO_RETURN_IF_ERROR(waitFor(s, selector, false));
  std::string script = onFirst(selector, kScrollIfNeeded);
  TEVAKO_RETURN_IF_ERROR(s.Evaluate(script));
  return core::okStatus();
}

core::Status click(Session& s, const std::string& selector) {
  TEVAKO_RETURN_IF_ERROR(waitFor(s, selector, true));
  // kScrollIfNeeded contains return statements, so it runs in an inner function; inline it would
  // end the script before the centre is measured. Measuring follows scrolling because scrolling
  // moves the box. A box at left 100, top 40, 80 wide and 20 high gives [140, 50].
  std::string script = onFirst(selector, std::string("if (!el) return null; (() => { ") + kScrollIfNeeded +
                                             " })(); const q = el.getBoundingClientRect();"
                                             " return [q.left + q.width / 2, q.top + q.height / 2];");
  TEVAKO_ASSIGN_OR_RETURN(Json at, s.Evaluate(script));
  if (!at.is_array() || at.size() != 2 || !at[0].is_number() || !at[1].is_number()) {
    return core::Error("element " + selector + " went away");
  }
  double x = at[0].get<double>(), y = at[1].get<double>();
  TEVAKO_RETURN_IF_ERROR(s.Command("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}));
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    TEVAKO_RETURN_IF_ERROR(s.Command("Input.dispatchMouseEvent",
                                     {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}));
  }
  return core::okStatus();
}

// No match counts as success. The script stops at the first element of another kind and returns
// its tag, such as "div"; fields before it are already cleared. Setting value from a script fires
// no event, so one is dispatched for the page's own handlers.
core::Status clearAll(Session& s, const std::string& selector) {
  std::string script = fmt::format(
      "(() => {{ for (const el of document.querySelectorAll({})) {{"
      " const t = el.tagName.toLowerCase(); if (t !== 'input' && t !== 'textarea') return t;"
      " el.value = ''; el.dispatchEvent(new Event('input', {{bubbles: true}})); }} return ''; }})()",
      quoteJSString(selector));
  TEVAKO_ASSIGN_OR_RETURN(Json bad, s.Evaluate(script));
  if (bad.is_string() && !bad.get<std::string>().empty()) {
    return core::Error(fmt::format("{} 不是 input 或 textarea，无法清空", bad.get<std::string>()));
  }
  return core::okStatus();
}

core::Status typeInto(Session& s, const std::string& selector, const std::string& text) {
  TEVAKO_RETURN_IF_ERROR(waitFor(s, selector, true));
  // Key events go to the focused element, so focus comes first. Text already in the field is not
  // cleared.
  TEVAKO_RETURN_IF_ERROR(s.Evaluate(onFirst(selector, "if (el) el.focus(); return true;")));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    (void)core::text::decode(text, pos);
    // decode has moved pos past one character, so a multi-byte one is sent whole: for "é" and a
    // newline, the first round takes bytes 0 and 1, the second takes byte 2.
    std::string ch = text.substr(start, pos - start);
    if (ch == "\n" || ch == "\r") {
      TEVAKO_RETURN_IF_ERROR(s.Command("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"},
                                                                  {"windowsVirtualKeyCode", 13}, {"text", "\r"}}));
      TEVAKO_RETURN_IF_ERROR(s.Command("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"},
                                                                  {"windowsVirtualKeyCode", 13}}));
      continue;
    }
    TEVAKO_RETURN_IF_ERROR(s.Command("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", ch}, {"text", ch}, {"unmodifiedText", ch}}));
    TEVAKO_RETURN_IF_ERROR(s.Command("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", ch}}));
    ::explicit_bzero(ch.data(), ch.size());
  }
  return core::okStatus();
}

}  // namespace tevako::browser::internal
