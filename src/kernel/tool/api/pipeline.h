// One call of a back-office function for an agent, from its positional
// values to the text the model reads: the publishing rules of the turn,
// the page body taken from the local file, the request, the operator's
// consent for destructive functions, quote items not created twice, the
// archive before every write, repeated list reads answered from the turn's
// replay, the send through ServerExec, and the reply shaped (lists become an
// artifact and a short card, other replies at most 800 characters).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/guard/circuit.h"
#include "kernel/tool/api_catalog.h"
#include "kernel/tool/env.h"

namespace tevako::kernel::tool::api {

// The most characters of a reply that is not a list the model is shown.
inline constexpr size_t kReplyMax = 800;

// Runs `name` with `values` on `c`; `path` is the row's own template when
// an entry calls it (anything else is refused). Every refusal and failure
// is the returned error, whose text the model reads; the hook's own error
// (the need-login error included) comes back unchanged.
core::Result<std::string> runAPICall(Env* e, const core::Context& c, std::string_view name, std::string_view path,
                                     std::vector<std::string> values);

// Whether `path` is the template `tmpl` or lies below its fixed part: false
// for a blank path or one holding "://" or "..".
bool pathAllowed(std::string_view path, std::string_view tmpl);

// Whether a call asks the operator first, and the action as shown to them
// (it names the first value when there is one).
std::optional<std::string> isCriticalAPI(const std::vector<std::string>& values, const apiFn& row);

// The turn guard's read test for back-office functions: known for a
// catalogue name (any case); a read when its method is GET, downloaddoc
// excepted.
guard::ToolAccess apiReadTest(std::string_view name);

// The family's start-up step: installs apiReadTest into the turn guard.
void Init();

}  // namespace tevako::kernel::tool::api
