// Lexical "/"-path helpers: they look at the text only, never at the disk.
// Cleaning here is the classic lexical rule (".." backs up over the element
// before it even when that element is a symbolic link), which differs from
// std::filesystem::lexically_normal (which keeps a trailing "/" and turns ""
// into "").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevako::core::path {

// Repeated "/" become one, "." elements go, ".." removes the element before it
// (kept at the start of a relative path, dropped after the root), no trailing
// "/", and an empty result is ".".
std::string clean(std::string_view path);
// `a` + "/" + `b`, cleaned; an empty side is left out ("" and "" give "").
std::string join(std::string_view a, std::string_view b);
// The last element ("/" for the root, "." for ""); trailing "/" ignored.
std::string base(std::string_view path);
// Everything but the last element, cleaned ("." when there is no "/").
std::string dir(std::string_view path);
// The text from the last "." of the last element, dot included; "" if none.
std::string ext(std::string_view path);
// `target` relative to `basePath`, both cleaned; nullopt when one is rooted
// and the other is not, or when the answer would need to know what a ".." in
// `basePath` stands for.
std::optional<std::string> rel(std::string_view basePath, std::string_view target);
// True when `s` begins with `prefix`.
inline bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// True when `path` is `parent` or lies under it ("parent/" is a prefix),
// compared exactly.
bool isOrUnder(std::string_view path, std::string_view parent);
// True when a cleaned path would leave the folder it is joined to: it is
// rooted, or it is ".." or begins "../".
bool escapes(std::string_view cleaned);

}  // namespace tevako::core::path
