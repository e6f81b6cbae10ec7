#include "deskshell/notice.h"

#include <glib.h>

#include "core/process.h"
#include "core/text.h"

namespace tevako::deskshell {

namespace {

// gdbus reads each argument as GVariant text and keeps a plain word as a
// string only when it does not parse: "'hi'" would lose its quotes and
// "true" could become a boolean. A quoted literal always reads back as
// exactly the text.
std::string variantText(const std::string& s) {
  std::string valid = core::text::repairUtf8(s);
  GVariant* v = g_variant_ref_sink(g_variant_new_string(valid.c_str()));
  gchar* printed = g_variant_print(v, FALSE);
  std::string out(printed);
  g_free(printed);
  g_variant_unref(v);
  return out;
}

// NUL bytes cannot travel in an argument; they end the text.
std::string argText(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

void showNotice(const Notice& notice) {
  std::string app = argText(notice.appName), title = argText(notice.title), body = argText(notice.body);
  core::Status sent = core::startProcess(core::ProcessOptions{
      .argv = {"notify-send", "-a", app, "-u", "normal", "--", title, body}});
  if (sent.ok()) return;
  // Only a notify-send that cannot start leads here; its own failures once
  // started are not seen, as the notice is never waited for.
  [[maybe_unused]] core::Status fallback = core::startProcess(core::ProcessOptions{
      .argv = {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
               "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify",
               variantText(app), "0", "''", variantText(title), variantText(body), "[]", "{}", "5000"}});
}

}  // namespace tevako::deskshell
