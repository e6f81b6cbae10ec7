// gMock matchers for Status and Result<T>. There is deliberately no "not OK"
// matcher: a failure test names the error it expects.
#pragma once

#include <string>

#include <gmock/gmock.h>

#include "core/error.h"

namespace tevako::testing {

// Matches a Status or Result that holds no error.
MATCHER(IsOk, "is OK") {
  if (arg.ok()) return true;
  *result_listener << "error: " << arg.error().message();
  return false;
}

// Matches a Status, Result or Error of `kind` (anywhere along the wrap chain).
MATCHER_P(ErrorIsKind, kind, std::string("is an error of kind \"") + kind->text + "\"") {
  const tevako::core::Error* e = nullptr;
  if constexpr (std::is_same_v<std::decay_t<arg_type>, tevako::core::Error>) {
    e = &arg;
  } else {
    if (arg.ok()) {
      *result_listener << "is OK";
      return false;
    }
    e = &arg.error();
  }
  if (e->is(*kind)) return true;
  *result_listener << "error: " << e->message();
  return false;
}

inline auto ErrorIs(const tevako::core::ErrorKind& kind) { return ErrorIsKind(&kind); }

// Matches a failed Status or Result, or an Error, whose message matches `m`
// (a string for equality, or any string matcher such as HasSubstr).
MATCHER_P(HasMessage, m, "") {
  const tevako::core::Error* e = nullptr;
  if constexpr (std::is_same_v<std::decay_t<arg_type>, tevako::core::Error>) {
    e = &arg;
  } else {
    if (arg.ok()) {
      *result_listener << "is OK";
      return false;
    }
    e = &arg.error();
  }
  return ::testing::ExplainMatchResult(m, e->message(), result_listener);
}

}  // namespace tevako::testing
