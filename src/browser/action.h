// Scripted page actions (fill, wait, click, scroll, scroll to) run in a
// browser session before it is captured, with a login's secret that the
// steps name only by placeholder and that is wiped when they end.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace tevako::browser {

class Session;

struct ActionStep {
  std::string Type;      // "type": fill, wait, click, scroll or scroll_to
  std::string Selector;  // "selector", omitted when empty: CSS selector or outline node id
  std::string Value;     // "value", omitted when empty
};

std::string toJson(const ActionStep& s);

// One login for the steps, named in them as "{{username}}" and
// "{{password}}". Holds its password bytes itself; Wipe overwrites every
// copy it holds.
class AccountSecret {
 public:
  AccountSecret() = default;
  ~AccountSecret() { Wipe(); }
  AccountSecret(const AccountSecret&) = delete;
  AccountSecret& operator=(const AccountSecret&) = delete;

  std::string Username;  // "username"
  std::string Password;  // "password": a copy of passBytes_

  // Reads {"username", "password"} from JSON text; the parsed copies are
  // overwritten. A decoding error is returned and nothing changes.
  core::Status UnmarshalJSON(std::string_view text);
  // Takes `p` as the password.
  void SetPassword(std::string_view p);
  // Overwrites the password bytes (and the Password copy) with zeros, drops
  // them and empties Username and Password.
  void Wipe();
  // The buffer Wipe overwrites (for tests of the wipe).
  const std::string& passBytes() const { return passBytes_; }

 private:
  std::string passBytes_;
};

// Runs `steps` in order in the session; the first failing step ends the run
// ("步骤 %d 填表 [%s] 失败: …", "步骤 %d 点击 [%s] 失败: …", "步骤 %d 滚动失败: …",
// "步骤 %d 滚至目标 [%s] 失败: …"); an ended session returns its end reason.
// Steps of other kinds are skipped. `secret` (may be null) is wiped on
// every way out.
core::Status ExecuteActions(Session& s, const std::vector<ActionStep>& steps, AccountSecret* secret);

core::Status execClick(Session& s, const std::string& selector);
core::Status execFill(Session& s, const std::string& selector, const std::string& text);
core::Status execScroll(Session& s, int64_t pixels);
core::Status execScrollTo(Session& s, const std::string& selector);

// `text` with credential-like values masked ("password: \"******\"").
std::string SanitizeLog(std::string_view text);

}  // namespace tevako::browser
