// The parts of the admin live link that need no App: its URL, the one-shot
// connection of a reply, and keeping the site token out of error texts.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "wsclient/conn.h"

namespace tevako::app {

// The origin with its first "https://" turned into "wss://", then its first
// "http://" into "ws://", followed by "/api/ws/admin?token=" and the token
// escaped as a query component.
std::string adminWSURL(std::string_view origin, std::string_view token);

// `text` with every occurrence of the token, raw or query-escaped, replaced
// by "***", so that no log line or message shows it.
std::string redactToken(std::string_view text, std::string_view token);
// The same error with its text redacted (its kind kept).
core::Error redactError(const core::Error& err, std::string_view token);

// Sends one "im_from_admin" envelope with `payload` over a connection of
// its own (45 s handshake, `options`' trusted roots) and closes it without
// a closing handshake or a reply. The dial's or the write's error, the
// token redacted.
core::Status sendReceptionOnce(std::string_view origin, std::string_view token,
                               const core::json::OrderedJson& payload, const wsclient::Options& options);

}  // namespace tevako::app
