#include "kernel/text/similarity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "core/text.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::text {
namespace {

constexpr uint64_t kSingle = 0xFFFFFFFFu;  // no code point: marks a one-character feature

uint64_t feature(char32_t first, uint64_t second) { return (static_cast<uint64_t>(first) << 32) | second; }

}  // namespace

CharFeatures embed(std::string_view text) {
  std::string kept;
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    char32_t c = core::text::decode(text, pos);
    if (core::text::isLetter(c) || core::text::isNumber(c)) kept.append(text.substr(at, pos - at));
  }
  // Lower-casing the kept run at once; a letter whose lower case is longer
  // (a rare full mapping) simply adds its characters to the run.
  const std::u32string chars = text::toChars(core::text::lower(kept));
  CharFeatures out;
  if (chars.size() == 1) {
    out[feature(chars[0], kSingle)] = 1;
    return out;
  }
  for (size_t i = 0; i + 1 < chars.size(); ++i) ++out[feature(chars[i], chars[i + 1])];
  return out;
}

TextProfile profileOf(std::string_view text) {
  TextProfile p;
  p.features = embed(text);
  for (const auto& [k, w] : p.features) {
    p.squares += static_cast<double>(w) * static_cast<double>(w);
    p.weight += static_cast<double>(w);
  }
  return p;
}

double textSimilarity(const TextProfile& a, const TextProfile& b) {
  if (a.squares == 0 || b.squares == 0) return 0;
  // The dot product and the shared weight are sums over the features both
  // texts have, so they are taken over the smaller map; the weights are
  // whole numbers, so the sums are exact in any order.
  const bool aSmaller = a.features.size() <= b.features.size();
  const CharFeatures& small = aSmaller ? a.features : b.features;
  const CharFeatures& large = aSmaller ? b.features : a.features;
  double dot = 0, shared = 0;
  for (const auto& [k, w] : small) {
    auto it = large.find(k);
    if (it == large.end()) continue;
    dot += static_cast<double>(w) * static_cast<double>(it->second);
    shared += static_cast<double>(std::min(w, it->second));
  }
  const double cosine = dot / (std::sqrt(a.squares) * std::sqrt(b.squares));
  if (cosine == 0) return 0;
  const double coverage = a.weight == 0 ? 0 : shared / a.weight;
  return std::min(1.0, 0.6 * coverage + 0.4 * cosine);
}

double textSimilarity(std::string_view a, std::string_view b) { return textSimilarity(profileOf(a), profileOf(b)); }

double vectorCosine(const Vector& a, const Vector& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  if (na == 0 || nb == 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

// The stored form is little-endian whatever the host; on the usual
// little-endian host both directions are one copy.
std::string encodeVector(const Vector& v) {
  std::string out(v.size() * 4, '\0');
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), v.data(), out.size());
  } else {
    for (size_t i = 0; i < v.size(); ++i) {
      const uint32_t bits = std::bit_cast<uint32_t>(v[i]);
      for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
  }
  return out;
}

Vector decodeVector(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % 4 != 0) return {};
  Vector v(bytes.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(v.data(), bytes.data(), bytes.size());
  } else {
    for (size_t i = 0; i < v.size(); ++i) {
      uint32_t bits = 0;
      for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i * 4 + k])) << (8 * k);
      v[i] = std::bit_cast<float>(bits);
    }
  }
  return v;
}

Limits limitsFor(std::string_view model) {
  struct Row {
    std::string_view fragment;
    Limits limits;
  };
  // Searched in this order: the first fragment the name holds decides.
  static constexpr std::array<Row, 10> kTable{{
      {"text-embedding-3", {0.35, 0.85}},
      {"text-embedding-ada", {0.78, 0.95}},
      {"text-embedding-004", {0.55, 0.90}},
      {"gemini-embedding", {0.55, 0.90}},
      {"text-embedding-v", {0.50, 0.90}},
      {"bge", {0.60, 0.93}},
      {"m3e", {0.60, 0.93}},
      {"gte", {0.60, 0.93}},
      {"jina", {0.50, 0.90}},
      {"qwen3-embedding", {0.60, 0.93}},
  }};
  const std::string name = core::text::lower(model);
  for (const Row& row : kTable) {
    if (name.find(row.fragment) != std::string::npos) return row.limits;
  }
  return Limits{};
}

}  // namespace tevako::kernel::text
