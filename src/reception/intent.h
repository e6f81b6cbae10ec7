// What the chat model is told for a visitor's intent and for a translation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reception/records.h"

namespace tevako::reception {

// The intent is made from at most this many of the newest messages.
inline constexpr size_t kIntentMessages = 30;

// The system message of an intent request.
extern const std::string_view kIntentInstruction;

// The user message of an intent request: the visitor's data and its last
// 30 messages, oldest first, each as "访客：…" or "客服：…".
std::string intentMaterial(const ReceptionVisitor& v, const std::vector<ReceptionMessage>& messages);

// At least as many Han characters as ASCII letters (other characters count
// for neither).
bool mostlyChinese(std::string_view text);

// The system message of a translation of `text`: into English when it is
// mostly Chinese, else into Chinese.
std::string translationInstruction(std::string_view text);

}  // namespace tevako::reception
