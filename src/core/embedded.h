// Documents compiled into the program (the page, the API documents and the
// prompts), named "<folder>/<path>": "dist/index.html", "openapi/…",
// "prompts/…". Link the `embedded` target to use them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tevako::core::embedded {

struct File {
  std::string_view name;
  std::string_view data;
};

// The bytes of `name`, or nullopt. The view lives as long as the program,
// and the byte just past its end is a NUL (not counted in its size), so the
// data may also be passed where a terminated string is wanted.
std::optional<std::string_view> find(std::string_view name);
// Every file, sorted by name.
std::span<const File> all();

}  // namespace tevako::core::embedded
