// How close two texts are, by their characters: the fallback of the memory
// and route scoring when no embedding model answers, and the measure the
// reading of a user turn uses on its own (answers to a question, topic
// shifts). Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace tevako::kernel::convo {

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

}  // namespace tevako::kernel::convo
