/*
 * Generates the JavaScript that joins the page to the program: a bridge script that sets up
 * window.desk, and short scripts that deliver events to it. Calls leave the page as JSON messages
 * carrying an operation, its arguments and the token; the answer to a method call is JSON text
 * that the script parses before its promise resolves. Events go the other way, through a function
 * that the bridge defines on window and that emitScript calls by the same name, so the bridge has
 * to run before events can arrive.
 */
#include "deskshell/internal/bridge_script.h"

#include "core/json.h"

namespace tevako::deskshell::internal {

namespace {

// Everything but the parameters; "@@" marks where they go. The script keeps
// its own references to what it uses, so page code that later replaces
// JSON, Promise or the message handler cannot redirect the bridge.
constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers[@@HANDLER@@];
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;
  const token = @@TOKEN@@;
  // Always a promise: arguments that cannot be sent (a BigInt, a cycle)
  // reject the call instead of throwing at its caller.
  const send = (msg) => {
    try { msg.t = token; return post(stringify(msg)); } catch (e) { return Promise.reject(e); }
  };
  const rt = (op, arg) => send({ op: op, arg: arg === undefined ? null : arg });

  const call = (name, args) => send({ op: 'call', m: String(name), a: args }).then((text) => parse(text));
  const object = {};
  for (const name of @@METHODS@@) {
    object[name] = function (...args) { return call(name, args); };
  }
  const bound = {};
  bound[@@OBJECT@@] = Object.freeze(object);

  const listeners = new Map();
  function on(name, fn) {
    if (typeof fn !== 'function') return;
    let list = listeners.get(name);
    if (!list) listeners.set(name, (list = []));
    list.push(fn);
  }
  function off(name, fn) {
    if (fn === undefined) { listeners.delete(name); return; }
    const list = listeners.get(name);
    if (!list) return;
    const i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
  }
  function deliver(batch) {
    for (const [name, payload] of batch) {
      let value;
      if (payload !== '') {
        try { value = parse(payload); } catch (e) {
          console.error('desk: event ' + name + ' dropped, its payload is not JSON');
          continue;
        }
      }
      const list = listeners.get(name);
      if (!list) continue;
      for (const fn of list.slice()) {
        try { fn(value); } catch (e) { console.error(e); }
      }
    }
  }
  Object.defineProperty(window, @@EMIT@@, { value: deliver });

  function blobBase64(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ''));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }
  const clipboard = Object.freeze({
    writeText: (text) => rt('clipboard.writeText', text == null ? '' : String(text)),
    readText: () => rt('clipboard.readText'),
    writeImage: async (png) => {
      const data = png instanceof Blob ? await blobBase64(png) : String(png).replace(/^data:[^,]*,/, '');
      return rt('clipboard.writeImage', data);
    },
  });
  const win = Object.freeze({
    minimise: () => rt('window.minimise'),
    toggleMaximise: () => rt('window.toggleMaximise'),
    unmaximise: () => rt('window.unmaximise'),
    isMaximised: () => rt('window.isMaximised'),
  });

  // Window dragging runs after the page's own handlers (bubbling phase), so
  // a page that un-maximises the window on the same press does so first.
  const noDrag = 'button,input,textarea,select,option,a[href],label,[contenteditable]:not([contenteditable="false"]),[draggable="true"],[data-desk-drag="no"]';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1) return;
    const target = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    if (!target) return;
    const region = target.closest('[data-desk-drag]');
    if (!region || region.getAttribute('data-desk-drag') === 'no') return;
    const stop = target.closest(noDrag);
    if (stop && region.contains(stop)) return;
    // The press is the window manager's now: left to the web view, the
    // moves it sees before the window manager takes the pointer start a
    // drag and drop of its own, which then holds the pointer after the move.
    e.preventDefault();
    rt('window.drag').catch(() => {});
  });

  window.desk = Object.freeze({
    bound: Object.freeze(bound),
    call: (name, ...args) => call(name, args),
    on: on,
    off: off,
    clipboard: clipboard,
    window: win,
    openURL: (url) => rt('openURL', String(url)),
  });
})();
)js";

// Searching resumes after the inserted text, so a replacement that itself contains the searched
// text is not expanded again and the loop ends. The searched text must not be empty, since an
// empty match would be found at every step without end.
void replaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

}  // namespace

// Each name in methods becomes a function on the bound object, fixed when the script is built: a
// method added to the bindings later gets no function there, though desk.call can still send its
// name. In frames other than the top one the script returns at once and defines nothing.
std::string bridgeScript(std::string_view objectName, const std::vector<std::string>& methods,
                         std::string_view token) {
  core::json::Writer w;
  w.beginArray();
  for (const auto& m : methods) w.string(m);
  w.endArray();
  std::string s(kScript);
  // Values go in as JSON literals, which are also valid JavaScript expressions, so quotes or
  // backslashes in a name cannot end the string early. Each pass scans the whole text, including
  // values already inserted, so an early value must not contain a later marker.
  replaceAll(s, "@@HANDLER@@", core::json::quote(kHandlerName));
  // The token stays in a constant inside the script's function, and send puts it on each outgoing
  // message as field t.
  replaceAll(s, "@@TOKEN@@", core::json::quote(token));
  replaceAll(s, "@@METHODS@@", w.take());
  replaceAll(s, "@@OBJECT@@", core::json::quote(objectName));
  // defineProperty without flags makes this property read-only and not configurable, so page code
  // cannot replace it. For the same reason a second run in the same window would throw here,
  // before window.desk is assigned.
  replaceAll(s, "@@EMIT@@", core::json::quote(kEmitFunction));
  return s;
}

// Packs the events, in order, into one call whose argument is an array of [name, payload] pairs. A
// payload is JSON text or empty: "{\"n\":1}" reaches listeners as an object with n equal to 1, an
// empty one as undefined, and text that does not parse is logged and its event skipped.
std::string emitScript(const std::vector<std::pair<std::string, std::string>>& events) {
  // Names and payloads travel as string literals and are parsed on the
  // page: whatever a payload holds, it cannot become code.
  core::json::Writer w;
  w.beginArray();
  for (const auto& [name, payload] : events) {
    w.beginArray();
    w.string(name);
    w.string(payload);
    w.endArray();
  }
  w.endArray();
  // The && makes the script do nothing where the bridge has not defined the function; those events
  // are dropped, as nothing here queues them. kEmitFunction is written bare after "window.", so it
  // must be a JavaScript identifier, and it must match the name given to bridgeScript's @@EMIT@@
  // marker.
  return "window." + std::string(kEmitFunction) + "&&window." + std::string(kEmitFunction) + "(" + w.take() +
         ");";
}

}  // namespace tevako::deskshell::internal
