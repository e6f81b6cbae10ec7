// Line windows: the numbered slices of a text file that readlines and
// readhtml return instead of the whole file. A window holds at most 200
// lines, each cut to 800 characters from a given column, and ends with a
// trailer that names the call for the next window.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tevako::kernel::tool {

// Lines in a window at most, and characters of one line shown at most.
inline constexpr int kWindowLines = 200;
inline constexpr int kWindowCols = 800;

// The byte offset of character `n` (0-based, counted as core::text counts)
// of `s`; s.size() when it has fewer characters.
size_t charOffset(std::string_view s, size_t n);

// A line argument: a value blank after trimming gives `def`; a decimal
// whole number above 0 (after trimming) is returned; anything else,
// including a number too large for an int, fails with "行号必须是从 1 开始的
// 整数".
core::Result<int> parseLineArg(std::string_view arg, int def);

// The window of readlines: start is required ("readlines 要给起始行号" when
// blank, not a number or below 1); end defaults to start, fails with the
// line-argument error, and "结束行 %d 不能小于起始行 %d" below start; col
// defaults to 1. A window of more than 200 lines is cut to its first 200.
// Then formatWindow.
core::Result<std::string> readWindowByLines(std::string_view path, std::string_view text, std::string_view start,
                                            std::string_view end, std::string_view col, std::string_view tool);

// The window of readhtml: start (default 1), count (default 120, taken as
// 200 above that) and col (default 1) are line arguments whose errors are
// returned; end = start + count - 1. Then formatWindow.
core::Result<std::string> readWindowByCount(std::string_view path, std::string_view text, std::string_view start,
                                            std::string_view count, std::string_view col, std::string_view tool);

// The window text: "<path> 是空文件。" for an empty text; an error
// "%s 共 %d 行，起始行 %d 超出" when start lies beyond the last line;
// otherwise the header "<path> 共 L 行。本次第 s–e 行" (an en dash, then
// "，列 c 起" when col > 1), one "i|piece" line per line of the window
// (at most 800 characters from col on), and the trailer that names `tool`
// ("readlines" when empty) with the next start or column, or "已到文件末尾。".
// start below 1 is taken as 1, end is clamped to [start, L], col below 1 as
// 1. The text is trimmed of surrounding white space.
core::Result<std::string> formatWindow(std::string_view path, std::string_view text, int start, int end, int col,
                                       std::string_view tool);

}  // namespace tevako::kernel::tool
