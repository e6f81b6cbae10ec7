/*
 * Checks that log text loses its credential values, that an account can be read from JSON and then
 * wiped, and that an action step's JSON has no keys for empty fields. Each test works on plain
 * values in memory and needs no browser.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/action.h"
#include "support/matchers.h"

namespace tevako::browser {
namespace {

using testing::IsOk;

// Key matching ignores case and needs a listed word, so pass=abc comes through unchanged. Inside a
// parameter tag the whole content goes, line break included.
TEST(SanitizeLog, MasksCredentialValues) {
  struct Row {
    const char* name;
    const char* in;
    const char* want;
  } rows[] = {
      {"equals", "login password=hunter2 ok", "login password: \"******\" ok"},
      {"quoted json key", R"({"Password": "s3cr3t", "user": "bob"})", R"({"Password: "******"", "user": "bob"})"},
      {"other words", "pwd:abc, secret = 'xyz'", "pwd: \"******\", secret: \"******\"'"},
      {"word outside the list", "pass=abc", "pass=abc"},
      {"parameter tag", "<parameter=credentials>bob:pw\nx</parameter> rest",
       "<parameter=credentials>******</parameter> rest"},
      {"parameter tag case", "<PARAMETER = password>a</parameter>", "<PARAMETER = password>******</parameter>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SanitizeLog(row.in), row.want);
  }
}

TEST(AccountSecretTest, ReadsAndWipesEveryCopy) {
  AccountSecret s;
  // Keys match whatever their case, so USERNAME fills Username.
  ASSERT_THAT(s.UnmarshalJSON(R"({"USERNAME":"alice","password":"pa55"})"), IsOk());
  EXPECT_EQ(s.Username, "alice");
  EXPECT_EQ(s.Password, "pa55");
  EXPECT_EQ(s.passBytes(), "pa55");
  s.Wipe();
  EXPECT_EQ(s.Username, "");
  EXPECT_EQ(s.Password, "");
  EXPECT_TRUE(s.passBytes().empty());

  AccountSecret bad;
  // Set beforehand to show that a failed decode, here a number where a string belongs, leaves the
  // old field alone.
  bad.Username = "kept";
  EXPECT_THAT(bad.UnmarshalJSON(R"({"password": 5})"), testing::HasMessage(::testing::HasSubstr("password")));
  EXPECT_EQ(bad.Username, "kept");
  EXPECT_THAT(bad.UnmarshalJSON("{"), testing::HasMessage(::testing::HasSubstr("JSON")));
  AccountSecret empty;
  // A missing password is not an error and gives empty bytes.
  ASSERT_THAT(empty.UnmarshalJSON(R"({"username":"u"})"), IsOk());
  EXPECT_TRUE(empty.passBytes().empty());
}

TEST(ActionStepJson, LeavesOutEmptySelectorAndValue) {
  EXPECT_EQ(toJson(ActionStep{"wait", "", ""}), R"({"type":"wait"})");
  EXPECT_EQ(toJson(ActionStep{"fill", "#u", "{{username}}"}), R"({"type":"fill","selector":"#u","value":"{{username}}"})");
}

}  // namespace
}  // namespace tevako::browser
