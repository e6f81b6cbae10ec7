#include "httpx/status_error.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "httpx/client.h"

namespace tevako::httpx {

std::string StatusError::text() const {
  if (!Body.empty()) return Body;
  return fmt::format("HTTP {}", Status);
}

core::Error statusError(StatusError e) {
  std::string msg = e.text();
  return core::Error::withPayload(std::move(msg), std::move(e));
}

const StatusError* asStatusError(const core::Error& err) { return err.as<StatusError>(); }

const StatusError* ownStatusError(const core::Error& err) {
  // A wrap carries its cause; the StatusError made by statusError carries none.
  if (err.cause() != nullptr) return nullptr;
  return err.as<StatusError>();
}

std::string errorText(std::string_view body) {
  // Keys match the way records are read everywhere: case-insensitively.
  auto parsed = core::json::parse(body);
  if (parsed.ok() && parsed->is_object()) {
    auto reader = core::json::ObjectReader::of(*parsed);
    std::string said;
    if (reader.ok() && reader->read("error", said).ok() && !said.empty()) return said;
  }
  return std::string(core::text::trim(body));
}

core::Result<std::string> Read(Response&& resp) {
  if (resp.status < 200 || resp.status > 299) {
    return statusError({resp.status, errorText(resp.body)});
  }
  if (resp.overLimit) {
    return core::Error(kErrBodyTooLarge,
                       fmt::format("{}（上限 {} 字节）", kErrBodyTooLarge.text, resp.limit));
  }
  return std::move(resp.body);
}

}  // namespace tevako::httpx
