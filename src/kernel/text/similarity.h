// How close two texts are, by their characters: the fallback of the memory
// and route scoring when no embedding model answers, and the measure the
// reading of a user turn uses on its own (answers to a question, topic
// shifts); and by their embedding vectors, with the stored form of a vector
// and the thresholds per embedding model. Pure functions; safe on any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tevako::kernel::text {

// Character features of a text, each with its weight. A feature is one
// character (code point in the high half, the low half all ones) or a pair
// of neighbouring characters (first in the high half, second in the low).
using CharFeatures = std::unordered_map<uint64_t, int64_t>;

// The features of `text`: its letters and numbers (Unicode categories),
// lower-cased, everything else dropped and the rest closed up. One
// character left: that character, weight 1. More: every pair of
// neighbours, weighted by how often it occurs. None: no features.
CharFeatures embed(std::string_view text);

// From 0 to 1: 0.6 × the share of a's pair weight that b also has
// (coverage, measured against a only, so the measure is not symmetric) +
// 0.4 × the cosine of the two feature vectors; 0 when the cosine is 0.
double textSimilarity(std::string_view a, std::string_view b);

// A text's features with the two sums textSimilarity needs, so that a text
// compared with many others is read once: comparing costs the size of the
// smaller of the two, not of a long message once per line or row.
struct TextProfile {
  CharFeatures features;
  double squares = 0;  // the sum of the squared weights
  double weight = 0;   // the sum of the weights
};
TextProfile profileOf(std::string_view text);
// textSimilarity of the two profiled texts, the same value to the bit.
double textSimilarity(const TextProfile& a, const TextProfile& b);

// An embedding vector.
using Vector = std::vector<float>;

// The cosine of two vectors, computed in double precision: 0 when `a` is
// empty, the lengths differ or either vector is zero; may be negative.
double vectorCosine(const Vector& a, const Vector& b);

// The stored form of a vector: each component as a little-endian IEEE 754
// single, 4 bytes, in order, nothing else.
std::string encodeVector(const Vector& v);
// The vector of a stored form; empty when the form is empty or its length
// is not a multiple of 4 (no vector).
Vector decodeVector(std::string_view bytes);

// The least score at which a stored row counts as relevant (floor), and the
// least at which a new fact may be merged into a stored one (merge), for an
// embedding model. In character-frequency mode these are kCharFloor and
// kCharMerge instead.
struct Limits {
  double floor = 0.5;
  double merge = 0.9;
  bool operator==(const Limits&) const = default;
};
// The limits of the first known fragment ("text-embedding-3", "bge",
// "qwen3-embedding", …) that the lower-cased model name contains; 0.50 and
// 0.90 for a name that holds none.
Limits limitsFor(std::string_view model);
inline constexpr double kCharFloor = 0.2;
inline constexpr double kCharMerge = 0.75;

}  // namespace tevako::kernel::text
