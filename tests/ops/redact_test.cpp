/*
 * Runs Redact over a table of texts and compares the full result, so that changes of layout, key
 * order or number form are noticed as well as the masking.
 */
#include "ops/redact.h"

#include <gtest/gtest.h>

namespace tevako::ops {
namespace {

// JSON with a key to mask can come back re-encoded: keys sorted, blanks dropped, and numbers
// passed through double, so 10000000000000000001 loses its last digit and becomes
// 10000000000000000000. Text that is not valid JSON is masked by pattern and keeps its layout, and
// so does JSON where "pwd" is the one key concerned. Input with nothing to mask must return byte
// for byte. Keys match by their form, not by a contained word: max_tokens and token_type stay.
TEST(RedactTest, MasksPasswordsAndOtherSecrets) {
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"empty", "", ""},
      {"numeric password re-encoded with sorted keys", R"({"user":"amy","Password":123456})",
       R"({"Password":"******","user":"amy"})"},
      {"already masked stays as written", R"( {"user": "amy", "Password": "******"} )",
       R"( {"user": "amy", "Password": "******"} )"},
      {"not JSON: pattern keeps the blank", R"(login "pwd": "s3cret" done)",
       R"(login "pwd": "******" done)"},
      {"pwd alone is masked in place", R"({"b": 1, "pwd":"x\"y"})", R"({"b": 1, "pwd":"******"})"},
      {"nested and in arrays, numbers as doubles, html escaped",
       R"({"z":[{"passwd":null}],"n":10000000000000000001,"h":"<&>","password":"p"})",
       R"({"h":"\u003c\u0026\u003e","n":10000000000000000000,"password":"******","z":[{"passwd":"******"}]})"},
      {"no secret, untouched", R"({ "user" : "amy" })", R"({ "user" : "amy" })"},
      {"password word but nothing to mask", R"({"hint":"password reset"})",
       R"({"hint":"password reset"})"},
      {"token keys", R"({"access_token":"abc","refresh_token":{"v":1},"max_tokens":4096})",
       R"({"access_token":"******","max_tokens":4096,"refresh_token":"******"})"},
      {"secrets and api keys", R"({"client_secret":"s","apiKey":7,"X-Api-Key":"k","secret_key":"q"})",
       R"({"X-Api-Key":"******","apiKey":"******","client_secret":"******","secret_key":"******"})"},
      {"authorisation header in text", R"(headers: "Authorization": "Bearer abc", "Accept": "x")",
       R"(headers: "Authorization": "******", "Accept": "x")"},
      {"token in broken JSON", R"({"token": "abc", )", R"({"token": "******", )"},
      {"keys merely containing the words", R"({"tokens":3,"token_type":"bearer","api":"v2"})",
       R"({"tokens":3,"token_type":"bearer","api":"v2"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Redact(row.in), row.want);
  }
}

}  // namespace
}  // namespace tevako::ops
