// The hidden meta file beside a local page: which server page it is, with
// its title, URL path, meta list, navigation flag, server change time and
// unpublished mark.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace tevako::localfs {

// One meta file's record; the JSON keys are the field names, in this order.
struct pageMeta {
  std::string uuid;
  std::string title;
  std::string path;
  std::optional<std::vector<std::string>> meta;  // nullopt: written as null
  bool inNav = false;
  std::optional<core::SysTime> updated;  // nullopt: unset (the zero instant)
  bool unpublished = false;
};

// The meta file of a page: in the page's folder, "." + the page's file name
// + ".page.json" (网页/关于我们.html → 网页/.关于我们.html.page.json; a page at
// the top of the site has its meta at the top). Purely lexical.
std::string metaRel(std::string_view rel);

// The meta file's text: compact JSON with the keys uuid, title, path, meta
// (null when unset), inNav (left out when false), updated (RFC 3339 in UTC
// with its fraction, the zero instant 0001-01-01T00:00:00Z when unset) and
// unpublished (left out when false); "<", ">" and "&" as Unicode escapes.
std::string encodeMeta(const pageMeta& m);

// Decodes a meta file's text. Keys match regardless of letter case and
// unknown keys are passed over; null leaves a field at its default. Fails on
// text that is not a JSON object, a value of the wrong type or an `updated`
// that is not RFC 3339; `out` then holds what was decoded before the fault.
core::Status decodeMeta(std::string_view text, pageMeta& out);

}  // namespace tevako::localfs
