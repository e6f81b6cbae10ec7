// The chat records of a site: each turn stored as a "user" and an "agent"
// row of the site's chat table.
#include "app/app.h"
#include "core/clock.h"
#include "core/text.h"

namespace tevako::app {

void App::rememberChat(const std::string& text, const ChatTurn& turn) {
  if (core::text::trim(text).empty()) return;
  core::Result<localfs::Store> store = files();
  if (!store.ok()) return;
  // Both rows carry the same minute.
  std::string at = core::formatLocalMinute(seams_.clock->now());
  ChatRecord user;
  user.text = text;
  if (core::Status s = store->AppendChat("user", at, toJson(user)); !s.ok()) {
    (void)store->Close();
    siteLog("对话记录写入失败 " + s.error().message());
    return;
  }
  core::Status s = store->AppendChat("agent", at, toJson(agentRecordOf(turn)));
  (void)store->Close();
  if (!s.ok()) siteLog("对话记录写入失败 " + s.error().message());
}

}  // namespace tevako::app
