// Building the HTTP request of one back-office function call.
//
// Every request to the site's CMS — the agents' calls, the archive's reads
// before a write, undo's reads and compensating writes — is built here from
// one catalogue row and the call's positional values (in the order of the
// row's parameters). Building has no side effects apart from the body typing
// it calls.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "kernel/tool/api_catalog.h"

namespace tevako::kernel::tool::api {

// A row with a path slot, or an upload row, called without its first value.
inline constexpr core::ErrorKind kErrTooFewArgs{"参数不足"};
// A raw row whose body value is blank or not valid JSON.
inline constexpr core::ErrorKind kErrBodyNotJSON{"请求体不是 JSON"};
// A path-slot value that is "." or "..": it would make the path name
// another endpoint once a client or server resolved the segment.
inline constexpr core::ErrorKind kErrDotSlot{"参数不能是 . 或 .."};

// The request of a call of `fn` with the positional values `values`.
// Slots are filled with the trimmed value escaped as one path segment;
// query and body values are trimmed, checked (checkArgValue) and left out
// when blank; raw bodies must be JSON and are typed, form bodies are typed
// into `JSON` when their schema types a field. Fails with kErrTooFewArgs,
// kErrDotSlot, kErrBodyNotJSON or a checkArgValue refusal, and then builds
// nothing.
core::Result<APIRequest> request(const apiFn& fn, std::vector<std::string> values);

// Refuses a value outside what the parameter `name` accepts (status,
// deleted, visitor_bound, event_type, granularity, portal_locale: a fixed
// set; page, page_size, limit: a decimal integer above 0). `value` is
// already trimmed and not blank; every other name passes.
core::Status checkArgValue(std::string_view name, std::string_view value);

// The paging defaults of a paged list row (PageMax above 0): a blank page
// becomes "1"; page_size becomes the smaller of PageMax and the requested
// size (the given value, else 20 for a keyword search, else PageMax). Fails
// only on a page_size that is not a decimal integer above 0; other rows
// leave `query` as it is.
core::Status fillPage(std::map<std::string, std::string>& query, const apiFn& fn);

}  // namespace tevako::kernel::tool::api
