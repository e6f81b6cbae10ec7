#include "core/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace tevako::core {
namespace {

using ::testing::HasSubstr;
using testing::ErrorIs;
using testing::HasMessage;
using testing::IsOk;

inline constexpr ErrorKind kLocked{"路径已锁定"};
inline constexpr ErrorKind kOther{"路径已锁定"};  // same text, different identity

struct HttpStatus {
  int code;
};

TEST(Error, WrapKeepsKindPayloadAndStory) {
  Error base = Error::withPayload(kLocked, "locked: a.html", HttpStatus{423});
  Error outer = wrap(wrap(base, "reading row: "), "loading session: ");

  EXPECT_EQ(outer.message(), "loading session: reading row: locked: a.html");
  EXPECT_TRUE(outer.is(kLocked));
  EXPECT_FALSE(outer.is(kOther)) << "kinds compare by identity, not by text";
  EXPECT_EQ(outer.kind(), &kLocked);
  ASSERT_NE(outer.as<HttpStatus>(), nullptr);
  EXPECT_EQ(outer.as<HttpStatus>()->code, 423);
  EXPECT_EQ(outer.as<std::string>(), nullptr);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "reading row: locked: a.html");
}

TEST(Error, KindAloneCarriesItsText) {
  Error e(kLocked);
  EXPECT_EQ(e.message(), "路径已锁定");
  EXPECT_THAT(e, ErrorIs(kLocked));
  EXPECT_EQ(Error("plain").kind(), nullptr);
}

Result<int> half(int x) {
  if (x % 2) return Error("odd: " + std::to_string(x));
  return x / 2;
}

Result<int> quarter(int x) {
  TEVAKO_ASSIGN_OR_RETURN(int h, half(x));
  return half(h);
}

Status check(int x) {
  TEVAKO_RETURN_IF_ERROR(quarter(x));
  return okStatus();
}

TEST(Result, ValueOrErrorAndPropagation) {
  EXPECT_THAT(quarter(8), IsOk());
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_THAT(quarter(6), HasMessage("odd: 3"));
  EXPECT_THAT(check(5), HasMessage(HasSubstr("odd: 5")));
  EXPECT_EQ(quarter(6).valueOr(-1), -1);

  Result<std::string> s = "text";
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->size(), 4u);
}

}  // namespace
}  // namespace tevako::core
