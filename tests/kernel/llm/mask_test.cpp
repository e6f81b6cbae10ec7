#include "kernel/llm/mask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tevako::kernel::llm {
namespace {

TEST(LlmMask, SanitizeArgsMasksSecretsOnly) {
  std::map<std::string, std::string> args{
      {"credentials", " admin : hunter2 "}, {"password", "p@ss"},   {"path", "a.html"},
      {"api_key", "sk-123"},               {"max_tokens", "800"},  {"keyword", "价格"},
      {"Authorization", "Bearer abc"},     {"token", ""},
  };
  EXPECT_EQ(SanitizeArgs("login", args), (std::map<std::string, std::string>{
                                             {"credentials", "admin:******"},
                                             {"password", "******"},
                                             {"path", "a.html"},
                                             {"api_key", "******"},
                                             {"max_tokens", "800"},
                                             {"keyword", "价格"},
                                             {"Authorization", "******"},
                                             {"token", ""},
                                         }));
  EXPECT_EQ(SanitizeArgs("x", {{"password", ""}}).at("password"), "");
  EXPECT_TRUE(SanitizeArgs("x", {}).empty());
}

TEST(LlmMask, MaskCredentials) {
  struct Row {
    const char* name;
    std::string in, want;
  } rows[] = {
      {"user and secret", "admin:hunter2", "admin:******"},
      {"trimmed user", "  ad min  :x:y", "ad min:******"},
      {"no colon", "hunter2", "******"},
      {"blank", "  ", ""},
      {"json with password", R"({"user":"a","password":"x","n":1})", R"({"n":1,"password":"******","user":"a"})"},
      {"json without password", R"({"z":1,  "a":"<b>"})", R"({"a":"\u003cb\u003e","z":1})"},
      {"json with nested token", R"({"user":"a","auth":{"access_token":"t"}})",
       R"({"auth":{"access_token":"******"},"user":"a"})"},
      {"broken json falls back to the colon", R"({"user":"a","password":)", R"({"user":******)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskCredentials(row.in), row.want);
  }
}

TEST(LlmMask, SanitizeLog) {
  struct Row {
    const char* name;
    std::string in, want;
  } rows[] = {
      {"empty", "", ""},
      {"query string keeps the next pair", "login?password=abc123&user=x", R"(login?password: "******"&user=x)"},
      {"inside a word, any case", "Client_SECRET: 'xyz' done", R"(Client_SECRET: "******"' done)"},
      {"pwd in json-ish text", R"({"pwd": "x", "a": 1})", R"({"pwd: "******"", "a": 1})"},
      {"credentials", "credentials=admin:pw", R"(credentials: "******")"},
      {"quoted value with blanks goes whole", R"(password = "two words" next)", R"(password: "******"" next)"},
      {"single-quoted value with blanks", "db_password: 'a b c', x=1", R"(db_password: "******"", x=1)"},
      {"whole token keys", "access_token=abc&max_tokens=800 keyword=k monkey=m",
       R"(access_token: "******"&max_tokens=800 keyword=k monkey=m)"},
      {"api key header", "X-Api-Key: sk-live-1", R"(X-Api-Key: "******")"},
      {"authorization with bearer", "Authorization: Bearer sk-abcdefgh1234",
       R"(Authorization: "******")"},
      {"bare bearer token", "curl -H 'Bearer sk-abcdefgh1234'", "curl -H 'Bearer ******'"},
      {"short word after bearer is prose", "the bearer of it", "the bearer of it"},
      {"password parameter", "<function=login>\n<parameter=password>\nline1\nline2\n</parameter>\n</function>",
       "<function=login>\n<parameter=password>******</parameter>\n</function>"},
      {"credentials parameter any case", "<PARAMETER = Credentials>a:b</parameter>",
       "<PARAMETER = Credentials>******</parameter>"},
      {"token parameter", "<parameter=api_token>t-1</parameter>", "<parameter=api_token>******</parameter>"},
      {"nothing secret", "写入 网页/a.html 成功", "写入 网页/a.html 成功"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SanitizeLog(row.in), row.want);
  }
}

}  // namespace
}  // namespace tevako::kernel::llm
