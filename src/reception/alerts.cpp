#include "reception/alerts.h"

#include <fmt/format.h>

#include "core/text.h"

namespace tevako::reception {

AlertGate::AlertGate(Now now) : now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

bool AlertGate::shouldAlert(std::string_view key) {
  const auto t = now_();
  std::lock_guard lk(mu_);
  if (!key.empty() && key == lastKey_ && t - last_ < kAlertRepeat) return false;
  lastKey_ = std::string(key);
  last_ = t;
  return true;
}

std::string shortenAlertText(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  std::string t(core::text::trim(s));
  if (t.empty()) return "发来一条新消息";
  return core::text::cut(t, kAlertTextLimit);
}

TrayState trayState(int64_t unread) {
  if (unread <= 0) return {false, "", "管理运营端"};
  return {true, fmt::format("{}", unread), fmt::format("管理运营端 · 官网接待未读 {}", unread)};
}

}  // namespace tevako::reception
