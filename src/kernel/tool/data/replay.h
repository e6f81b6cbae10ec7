// Read replay: a per-turn cache of finished list reads, keyed by the tool
// name and its arguments, so that a read the model repeats is answered
// from what it was told before instead of calling the server again.
//
// The cache is Env::readReplay. It lives at most one turn: Reset and
// ResetChild empty it, and the site API tools drop it before every write,
// so that no read is replayed after a write.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/tool/env.h"

namespace tevako::kernel::tool::data {

// The answer put before a replayed text.
inline constexpr std::string_view kReplayLead = "本项已取全，未再请求接口。\n";

// The key of a read: the trimmed tool name, then for every argument in
// ascending byte order of the keys a tab, the key as given, "=" and the
// trimmed value. Arguments whose value is blank are left out, and so are
// "page", "page_size" and "limit" (trimmed, in any case), since a drained
// list is the same list whatever page was asked for. An empty name gives
// an empty key.
std::string ReplayKey(std::string_view name, const std::map<std::string, std::string>& args);

// The stored text of `key`; none for a null Env, an empty key, a key not
// stored or a blank stored text.
std::optional<std::string> HitReadReplay(const Env* e, std::string_view key);

// Stores `text` under `key` unless the Env is null, the key empty or the
// text blank.
void SaveReadReplay(Env* e, std::string_view key, std::string_view text);

}  // namespace tevako::kernel::tool::data
