// The wording of advice to the model: every refusal says what failed and how
// to adjust, so that the model changes its call instead of repeating it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::advise {

// Joins a problem and a fix, each trimmed of white space:
//   both     → "校验未过：" + problem + "。" + "调整：" + fix
//   problem  → "校验未过：" + problem
//   fix      → "调整：" + fix
//   neither  → ""
// No check for a full stop already ending the problem. Never fails.
std::string Text(std::string_view problem, std::string_view fix);

// The text a model reads for a failed call; always ends with advice:
//   blank message               → the standard advice alone
//   message without "调整：" or "调整办法" → message + "。" + "调整：" + standard fix
//   otherwise                   → the trimmed message unchanged
// The message is trimmed of white space first. Never fails.
std::string ForModel(const core::Error& err);
// "" for success, else ForModel of the error.
std::string ForModel(const core::Status& status);

}  // namespace tevako::advise
