// The four writers of the datapipe tool (Markdown pipe table, JSON, CSV,
// HTML table), byte for byte, and the choice of format from the as argument
// or the destination's extension. Every cell is written as text.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/data/table.h"

namespace tevako::kernel::tool::data {

// "table", "json", "csv" or "html" from `as` (trimmed, lower-cased; "md"
// and "markdown" mean "table"), else from the destination's extension; the
// advice refusal for an unknown word or extension.
core::Result<std::string> inferPipeAs(std::string_view dest, std::string_view as);

// The writer of the format word; "不支持的写出格式 %s" for any other word.
core::Result<std::string> renderPipe(std::string_view format, const pipeCols& cols, const pipeRows& rows);

std::string pipeMarkdown(const pipeCols& cols, const pipeRows& rows);
std::string pipeJSON(const pipeCols& cols, const pipeRows& rows);
core::Result<std::string> pipeCSV(const pipeCols& cols, const pipeRows& rows);
std::string pipeHTML(const pipeCols& cols, const pipeRows& rows);

// A Markdown table cell: line feeds become blanks, "|" becomes "\|", then
// trimmed.
std::string escapeMDCell(std::string_view cell);

}  // namespace tevako::kernel::tool::data
