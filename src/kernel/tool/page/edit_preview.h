// What a page edit shows the model of the change it made: the changed lines
// with one line of context, numbered, so that it need not read the page
// again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tevako::kernel::tool::page {

// The lines of `text` holding the bytes [start, end), with one line before
// and one after, each as "<line number>|<line>", at most 12 lines and about
// 1500 characters, then "……第 a–b 行略，需要时 readlines". Empty when the
// range does not lie within the text.
std::string editPreview(std::string_view text, long long start, long long end);

// The tail of a node edit's reply: for a splice, that only this block
// changed (with the preview of [start, end) when there is one); for a
// re-rendered page, that earlier line numbers and quoted text are void.
std::string nodeEditNote(std::string_view text, bool spliced, size_t start, size_t end);

}  // namespace tevako::kernel::tool::page
