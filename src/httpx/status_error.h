// The error of an HTTP reply outside 200–299, and the bounded body reader
// that produces it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::httpx {

struct Response;

// A server's refusal: the HTTP status and what the server said. Carried as
// the payload of a core::Error (find it with asStatusError). Status 0 is a
// refusal a client words itself for a reply that was no HTTP failure.
struct StatusError {
  int Status = 0;
  // The reply's JSON "error" when that is a non-empty string, else the
  // reply text trimmed (possibly empty).
  std::string Body;

  // Body when not empty, else "HTTP <status>".
  std::string text() const;
};

// An Error whose message is `e.text()` and whose payload is `e`.
core::Error statusError(StatusError e);
// The StatusError along `err`'s wrap chain, or null. The pointer lives as
// long as `err` (or a copy of it).
const StatusError* asStatusError(const core::Error& err);
// The StatusError of `err` itself, not of an error it wraps; null otherwise.
const StatusError* ownStatusError(const core::Error& err);

// What a reply body says when refused: its JSON "error" when the body is a
// JSON object whose "error" is a non-empty string (kept as it stands), else
// the body with surrounding white space trimmed.
std::string errorText(std::string_view body);

// A reply body that went on past the limit the request was read with.
inline constexpr core::ErrorKind kErrBodyTooLarge{"回复内容超出上限"};

// Judges a reply read under a body limit (Client::Do):
//   - status 200–299 with the whole body within the limit: the body;
//   - status 200–299 whose body went past the limit: kErrBodyTooLarge (a cut
//     body is never handed on as if it were whole);
//   - any other status: a StatusError made from the bytes that were read.
core::Result<std::string> Read(Response&& resp);

}  // namespace tevako::httpx
