/*
 * Runs a table of key names through IsSecretKey and compares each answer with the expected flag.
 */
#include "core/secret.h"

#include <gtest/gtest.h>

namespace tevako::core {
namespace {

TEST(SecretKey, NamesPasswordsTokensSecretsAndKeysOnly) {
  // The false rows are near misses: max_tokens is a plural, keyword and monkey merely contain key,
  // and db_password stays false although password alone is true.
  struct Row {
    const char* key;
    bool secret;
  } rows[] = {
      {"password", true},      {"PassWD", true},       {"pwd", true},
      {"access_token", true},  {"client_secret", true}, {"x-api-key", true},
      {"Authorization", true}, {"authorisation", true}, {"secret_key", true},
      {"apikey", true},        {"max_tokens", false},   {"keyword", false},
      {"monkey", false},       {"db_password", false},  {"username", false},
      {"aws_secret_access_key", true}, {"private_key", true}, {"Cookie", true},
      {"X-Service-Key", true}, {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(IsSecretKey(row.key), row.secret);
  }
}

}  // namespace
}  // namespace tevako::core
