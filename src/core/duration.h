// Durations as text, beside the clock helpers of clock.h.
#pragma once

#include <chrono>
#include <string>

namespace tevako::core {

// A duration as "1h0m0s", "2m0s", "30s", "1.5s", "250ms", "3µs", "0s":
// hours, minutes and seconds (with the fraction of a second, trailing
// zeros dropped) from one second up; below a second the largest unit of
// ms, µs and ns that is not zero, with its fraction. Negative durations
// get a leading "-".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace tevako::core
