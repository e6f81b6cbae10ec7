// Messages from the page: calls of the bound object (answered from a call
// thread) and the page's runtime operations (answered on the window's
// thread, where GTK lives).
#include <fmt/format.h>

#include "core/encoding.h"
#include "core/json.h"
#include "deskshell/internal/browser.h"
#include "deskshell/internal/clipboard.h"
#include "deskshell/internal/main_thread.h"
#include "deskshell/internal/shell_impl.h"

namespace tevako::deskshell::internal {

namespace {

// A pending answer to one page message. Answers are given on the window's
// thread only; one that is never given would leave the page's promise
// hanging, so the destructor rejects.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~Reply() {
    if (reply_) fail("调用没有得到回答");
    g_object_unref(js_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void value(JSCValue* v) {
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
    release();
  }
  void string(const std::string& s) { value(jsc_value_new_string_from_bytes(js_, bytes(s))); }
  void boolean(bool b) { value(jsc_value_new_boolean(js_, b)); }
  void nothing() { value(jsc_value_new_undefined(js_)); }
  void fail(const std::string& message) {
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    release();
  }
  void status(const core::Status& st) {
    if (st.ok()) {
      nothing();
    } else {
      fail(st.error().message());
    }
  }

 private:
  static GBytes* bytes(const std::string& s) { return g_bytes_new_take(g_memdup2(s.data(), s.size()), s.size()); }
  void release() {
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

// The message's start when it is a call: the bridge writes "op" first.
constexpr std::string_view kCallPrefix = R"({"op":"call",)";

std::string badCall(std::string_view why) { return fmt::format("{}：{}", kErrBadCall.text, why); }

}  // namespace

gboolean ShellImpl::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* s = static_cast<ShellImpl*>(self);
  JSCContext* js = jsc_value_get_context(value);
  if (!jsc_value_is_string(value)) {
    Reply(reply, js).fail(badCall("消息不是文本"));
    return TRUE;
  }
  GBytes* raw = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(raw, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(raw);

  // A call's arguments may be large (a whole file being saved): they are
  // read on the call's thread, not here.
  if (std::string_view(text).starts_with(kCallPrefix)) {
    s->handleCall(std::move(text), reply, js);
    return TRUE;
  }
  auto msg = core::json::parse(text);
  std::string op;
  if (msg.ok() && msg->is_object()) {
    auto t = msg->find("t");
    auto o = msg->find("op");
    if (t != msg->end() && t->is_string() && t->get<std::string>() == s->token_ && o != msg->end() && o->is_string()) {
      op = o->get<std::string>();
    }
  }
  if (op.empty()) {
    Reply(reply, js).fail(badCall("不是来自界面的消息"));
    return TRUE;
  }
  auto arg = msg->find("arg");
  s->handleRuntime(op, arg == msg->end() ? core::json::Json() : *arg, reply, js);
  return TRUE;
}

void ShellImpl::handleCall(std::string text, WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::make_shared<Reply>(reply, js);
  pool_.submit([self = shared_from_this(), text = std::move(text), pending]() mutable {
    core::Result<std::string> result = core::Error("");
    auto msg = core::json::parse(text);
    text.clear();
    const core::json::Json* method = nullptr;
    const core::json::Json* args = nullptr;
    if (msg.ok() && msg->is_object()) {
      auto t = msg->find("t");
      if (t != msg->end() && t->is_string() && t->get<std::string>() == self->token_) {
        if (auto m = msg->find("m"); m != msg->end() && m->is_string()) method = &*m;
        if (auto a = msg->find("a"); a != msg->end()) args = &*a;
      }
    }
    if (!method) {
      result = core::Error(kErrBadCall, badCall("不是来自界面的调用"));
    } else {
      // The page may call before the program has finished starting up; the
      // call then waits for it here, off the window's thread.
      self->waitForStartup();
      static const core::json::Json kNoArgs = core::json::Json::array();
      result = self->opts_.bindings.call(method->get<std::string>(), args ? *args : kNoArgs);
    }
    // The answer takes the only reference along: the reply and the page's
    // JavaScript context it holds are WebKit's, and must be let go on the
    // window's thread, not here once the answer has been given there.
    postToMain([pending = std::move(pending), result = std::move(result)] {
      if (result.ok()) {
        pending->string(*result);
      } else {
        pending->fail(result.error().message());
      }
    });
  });
}

void ShellImpl::handleRuntime(const std::string& op, const core::json::Json& arg, WebKitScriptMessageReply* reply,
                              JSCContext* js) {
  auto r = std::make_shared<Reply>(reply, js);
  std::string text = arg.is_string() ? arg.get<std::string>() : std::string();
  GtkWindow* win = GTK_WINDOW(window_);
  if (op == "clipboard.writeText") {
    setClipboardText(text);
    r->nothing();
  } else if (op == "clipboard.readText") {
    readClipboardText([r](std::string t) { r->string(t); });
  } else if (op == "clipboard.writeImage") {
    auto png = core::base64Decode(text);
    r->status(png.ok() ? setClipboardPng(std::move(*png)) : core::Status(core::Error(kErrBadImage)));
  } else if (op == "window.minimise") {
    gtk_window_iconify(win);
    r->nothing();
  } else if (op == "window.toggleMaximise") {
    toggleMaximised(win);
    r->nothing();
  } else if (op == "window.unmaximise") {
    gtk_window_unmaximize(win);
    r->nothing();
  } else if (op == "window.isMaximised") {
    r->boolean(gtk_window_is_maximized(win));
  } else if (op == "window.drag") {
    beginDrag();
    r->nothing();
  } else if (op == "openURL") {
    r->status(openInBrowser(text));
  } else {
    r->fail(badCall("没有这个操作：" + op));
  }
}

}  // namespace tevako::deskshell::internal
