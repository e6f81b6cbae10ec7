// The process's cache of the organisation's member key and model names,
// and the mark of the last failed listing.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "quib/client.h"

namespace tevako::app {

struct MemberKeyCache {
  static constexpr std::chrono::minutes kMaxAge{30};
  static constexpr std::chrono::seconds kFailureHold{15};

  struct Entry {
    std::string org;
    std::string subject;
    quib::MemberLlmKey key;
    std::vector<std::string> names;
    core::SysTime at{};
  };
  struct Failure {
    std::string subject;
    core::SysTime at{};
  };

  // The key lock: held across a whole fetch of key and names, so callers
  // wait for one fetch; always taken before the state lock.
  std::mutex mu;
  std::optional<Entry> entry;      // guarded by mu
  std::optional<Failure> failure;  // guarded by mu
};

}  // namespace tevako::app
