#include "core/secret.h"

#include <string>

#include "core/regex.h"
#include "core/text.h"

namespace tevako::core {

namespace {

// Compiled once at start-up; a bad pattern stops the program there.
const Pattern kSecretKey{"(?i)" + std::string(kSecretKeyWords)};

}  // namespace

bool IsSecretKey(std::string_view key) {
  return text::equalFold(key, "password") || text::equalFold(key, "passwd") ||
         text::equalFold(key, "pwd") || fullMatch(kSecretKey, key);
}

}  // namespace tevako::core
