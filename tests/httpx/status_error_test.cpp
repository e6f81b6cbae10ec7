/*
 * Feeds hand-built replies to Read, with no network involved, and checks whether a body or an
 * error comes out. A refusal must carry a StatusError that callers can find again, even after the
 * error has been wrapped with more text.
 */
#include "httpx/status_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "httpx/client.h"
#include "support/matchers.h"

namespace tevako::httpx {
namespace {

using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

// The limit is fixed at 64, and the cut bodies below are 64 characters long to match; a cut is
// marked by the over flag, not worked out here.
Response reply(int status, std::string body, bool over = false) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.limit = 64;
  r.overLimit = over;
  return r;
}

TEST(Read, RefusalsBecomeStatusErrors) {
  struct Row {
    const char* name;
    int status;
    const char* body;
    const char* text;
  };
  // A JSON error is passed on untouched, spaces included, while a plain body is trimmed. An empty
  // JSON error counts as none, so the fourth row yields the whole object as text.
  const Row rows[] = {
      {"json error", 404, R"({"error":"  not here "})", "  not here "},
      {"plain text", 404, " \n gone\n ", "gone"},
      {"empty", 404, "", "HTTP 404"},
      {"json with empty error", 500, R"( {"error":""} )", R"({"error":""})"},
      {"bare 502", 502, "", "HTTP 502"},
      {"a redirect not followed", 302, "", "HTTP 302"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = Read(reply(row.status, row.body));
    ASSERT_FALSE(r.ok());
    const StatusError* se = asStatusError(r.error());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Status, row.status);
    EXPECT_EQ(r.error().message(), row.text);
  }
}

TEST(Read, SuccessKeepsTheBodyAndRefusesACutOne) {
  auto empty = Read(reply(204, ""));
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, "");
  EXPECT_THAT(Read(reply(200, std::string(64, 'x'), true)), ErrorIs(kErrBodyTooLarge));
  // A refusal is still a refusal when its body went on too long.
  auto refused = Read(reply(403, std::string(64, 'y'), true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(asStatusError(refused.error())->Status, 403);
}

TEST(StatusErrorLookup, OwnVersusWrapped) {
  core::Error e = statusError({401, ""});
  EXPECT_THAT(e, HasMessage("HTTP 401"));
  EXPECT_NE(ownStatusError(e), nullptr);
  core::Error wrapped = e.wrap("loading: ");
  EXPECT_EQ(ownStatusError(wrapped), nullptr);
  ASSERT_NE(asStatusError(wrapped), nullptr);
  EXPECT_EQ(asStatusError(wrapped)->Status, 401);
}

}  // namespace
}  // namespace tevako::httpx
