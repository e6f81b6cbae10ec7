// Acting on page elements found by CSS selector: waiting for a match,
// scrolling it into view, clicking, clearing and typing.
#pragma once

#include <string>

#include "core/error.h"

namespace tevako::browser {
class Session;
}

namespace tevako::browser::internal {

// Waits (bounded by the session's deadline) until an element matches
// `selector`, and when `visible`, until the first match is also visible.
// A selector the page refuses fails at once.
core::Status waitFor(Session& s, const std::string& selector, bool visible);
// Waits for a match and scrolls the first one into view when it is not.
core::Status waitAndScroll(Session& s, const std::string& selector);
// Waits until the first match is visible and clicks its centre.
core::Status click(Session& s, const std::string& selector);
// Empties the value of every match; each must be an input or a text area.
core::Status clearAll(Session& s, const std::string& selector);
// Waits until the first match is visible, focuses it and types `text` as
// key events.
core::Status typeInto(Session& s, const std::string& selector, const std::string& text);

}  // namespace tevako::browser::internal
