// Unread alerts: which alerts are shown, how their text is shortened, and
// what the tray shows for an unread total.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tevako::reception {

// A repeat of the last alert's key within this time is not shown again.
inline constexpr std::chrono::nanoseconds kAlertRepeat = std::chrono::seconds(3);
// Alert texts keep this many characters, then "…".
inline constexpr size_t kAlertTextLimit = 80;

// Remembers the last alert shown, under its own lock.
class AlertGate {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // `now` defaults to the monotonic clock; tests pass their own.
  explicit AlertGate(Now now = nullptr);

  // False, changing nothing, when `key` is not empty, equals the last shown
  // key and that alert was shown less than 3 s ago; otherwise remembers the
  // key and the moment and answers true. Only the one last key counts.
  bool shouldAlert(std::string_view key);

 private:
  Now now_;
  std::mutex mu_;
  std::string lastKey_;                         // guarded by mu_
  std::chrono::steady_clock::time_point last_;  // guarded by mu_
};

// The notice text of a visitor message: line feeds become spaces, white
// space is trimmed, an empty text becomes "发来一条新消息", and a text over 80
// characters keeps its first 80 followed by "…".
std::string shortenAlertText(std::string_view text);

// What the tray shows for an unread total: above 0 the unread icon, the
// title "<count>" and the tooltip "管理运营端 · 官网接待未读 <count>"; else the
// normal icon, no title and the tooltip "管理运营端".
struct TrayState {
  bool unread = false;
  std::string title;
  std::string tooltip;
};
TrayState trayState(int64_t unread);

// The two 128 × 128 tray images as PNG bytes, drawn once: the program's
// emblem, and the same emblem with a red dot in its upper right corner.
const std::string& trayIconNormal();
const std::string& trayIconUnread();

// Desktop notices: the program's name and the title used when a caller
// gives none.
inline constexpr std::string_view kNoticeApp = "管理运营端";
inline constexpr std::string_view kNoticeDefaultTitle = "官网接待";

}  // namespace tevako::reception
