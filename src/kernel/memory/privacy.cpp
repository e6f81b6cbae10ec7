#include "kernel/memory/privacy.h"

#include <array>

#include "core/regex.h"

namespace tevako::kernel::memory {
namespace {

const core::Pattern kCredentialWord{R"((?i)密码|口令|密钥|验证码|token|password|passwd|secret|api[_ \-]?key)"};

// Applied in this order, each to the result of the one before: a number
// masked first no longer reads as the local part of an e-mail address.
const core::Pattern kPhone{R"(1[3-9][0-9]{9})"};
const core::Pattern kEmail{R"([A-Za-z0-9_.+\-]+@[A-Za-z0-9_\-]+\.[A-Za-z0-9_.\-]+)"};
const core::Pattern kSecretKey{R"((?i)\bsk-[A-Za-z0-9_\-]{8,})"};
const core::Pattern kBearer{R"((?i)bearer\s+\S+)"};
const core::Pattern kTokenRun{R"([A-Za-z0-9_\-]{32,})"};

const std::array<const core::Pattern*, 5> kMasks{&kPhone, &kEmail, &kSecretKey, &kBearer, &kTokenRun};

}  // namespace

bool Private(std::string_view text) {
  if (core::partialMatch(kCredentialWord, text)) return true;
  for (const core::Pattern* p : kMasks) {
    if (core::partialMatch(*p, text)) return true;
  }
  return false;
}

std::string Mask(std::string_view text) {
  if (core::partialMatch(kCredentialWord, text)) return "";
  std::string out(text);
  for (const core::Pattern* p : kMasks) out = core::replaceAll(*p, out, "***");
  return out;
}

}  // namespace tevako::kernel::memory
