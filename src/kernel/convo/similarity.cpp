/*
 * Scores two texts by the neighbouring character pairs they share. embed turns each text into
 * weighted features, and textSimilarity blends how much of the first text is found in the second
 * with the cosine of both.
 */
#include "kernel/convo/similarity.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text.h"
#include "kernel/convo/internal/strings.h"

namespace tevako::kernel::convo {
namespace {

constexpr uint64_t kSingle = 0xFFFFFFFFu;  // no code point: marks a one-character feature

// A code point needs at most 21 bits, so the two halves never overlap.
uint64_t feature(char32_t first, uint64_t second) { return (static_cast<uint64_t>(first) << 32) | second; }

double sumSquares(const CharFeatures& f) {
  double sum = 0;
  for (const auto& [k, w] : f) sum += static_cast<double>(w) * static_cast<double>(w);
  return sum;
}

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
  const std::u32string chars = internal::toChars(core::text::lower(kept));
  CharFeatures out;
  if (chars.size() == 1) {
    out[feature(chars[0], kSingle)] = 1;
    return out;
  }
  // Compared as i + 1 because size() - 1 would wrap around for an empty run. "Aa a" closes up to
  // "aaa" and gives the pair "aa" weight 2.
  for (size_t i = 0; i + 1 < chars.size(); ++i) ++out[feature(chars[i], chars[i + 1])];
  return out;
}

double textSimilarity(std::string_view a, std::string_view b) {
  const CharFeatures fa = embed(a);
  const CharFeatures fb = embed(b);
  const double na = sumSquares(fa), nb = sumSquares(fb);
  // A text without letters or numbers ends here, before the division by its length.
  if (na == 0 || nb == 0) return 0;
  double dot = 0, shared = 0, weightA = 0;
  for (const auto& [k, w] : fa) {
    weightA += static_cast<double>(w);
    auto it = fb.find(k);
    if (it == fb.end()) continue;
    dot += static_cast<double>(w) * static_cast<double>(it->second);
    shared += static_cast<double>(std::min(w, it->second));
  }
  const double cosine = dot / (std::sqrt(na) * std::sqrt(nb));
  if (cosine == 0) return 0;
  const double coverage = weightA == 0 ? 0 : shared / weightA;
  // "abc" against "ab" has coverage 0.5 and cosine 0.707, so about 0.583; the other way round
  // coverage is 1 and the score about 0.883. The cap takes off rounding above 1.
  return std::min(1.0, 0.6 * coverage + 0.4 * cosine);
}

}  // namespace tevako::kernel::convo
