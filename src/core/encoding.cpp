#include "core/encoding.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

#include <fmt/format.h>

namespace tevako::core {

namespace {

// OpenSSL's Base64 routines accept line breaks and only the standard
// alphabet, and ignore the trailing bits, so the strict forms are done here.
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isUrl(Base64 f) { return f == Base64::kUrl || f == Base64::kRawUrl; }
bool isPadded(Base64 f) { return f == Base64::kStd || f == Base64::kUrl; }

// Value of each byte in an alphabet, or -1.
using DecodeTable = std::array<int8_t, 256>;
constexpr DecodeTable makeTable(const char* alphabet) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr DecodeTable kStdTable = makeTable(kStdAlphabet);
constexpr DecodeTable kUrlTable = makeTable(kUrlAlphabet);

Error badAt(size_t offset) {
  return Error(kBadBase64, fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

std::string base64Encode(std::string_view bytes, Base64 form) {
  const char* alpha = isUrl(form) ? kUrlAlphabet : kStdAlphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alpha[v >> 18 & 63];
    out += alpha[v >> 12 & 63];
    out += alpha[v >> 6 & 63];
    out += alpha[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += alpha[v >> 18 & 63];
    out += alpha[v >> 12 & 63];
    if (rest == 2) out += alpha[v >> 6 & 63];
    if (isPadded(form)) out.append(3 - rest, '=');
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text, Base64 form) {
  const DecodeTable& table = isUrl(form) ? kUrlTable : kStdTable;
  size_t body = text.size();
  if (isPadded(form)) {
    if (text.size() % 4 != 0) {
      // Point at the first place where the text goes wrong, as a reader would.
      for (size_t k = 0; k < text.size(); ++k) {
        if (table[static_cast<unsigned char>(text[k])] < 0) return badAt(k);
      }
      return badAt(text.size());
    }
    size_t pad = 0;
    while (pad < 2 && body > 0 && text[body - 1] == '=') {
      --body;
      ++pad;
    }
  }
  // A single character in the last group carries fewer than 8 bits.
  if (body % 4 == 1) {
    for (size_t k = 0; k < body; ++k) {
      if (table[static_cast<unsigned char>(text[k])] < 0) return badAt(k);
    }
    return badAt(body);
  }

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < body; ++k) {
    int8_t v = table[static_cast<unsigned char>(text[k])];
    if (v < 0) return badAt(k);
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Leftover bits (2 or 4) must be zero, or two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return badAt(body - 1);
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest with SHA-256 fails only on allocation failure inside OpenSSL,
  // where carrying on would give a wrong hash; stop instead.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    std::fprintf(stderr, "SHA-256 failed in OpenSSL\n");
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string sha256Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digest = sha256(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  // RAND_bytes takes an int count.
  while (done < n) {
    size_t chunk = std::min(n - done, static_cast<size_t>(INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) != 1) {
      unsigned long code = ERR_get_error();
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      return Error(fmt::format("reading secure random bytes: {}", code ? buf : "generator failed"));
    }
    done += chunk;
  }
  return out;
}

}  // namespace tevako::core
