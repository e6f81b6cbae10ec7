// The table readers of the datapipe tool: JSON (arrays of objects, or
// objects that carry such an array under a list key), HTML tables, Markdown
// pipe tables and CSV. Every reader returns the same table shape and fails
// with a short fixed text that the tool hands back to the model; a table
// that fails yields no rows at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "kernel/tool/data/table.h"

namespace tevako::kernel::tool::data {

struct pipeTable {
  pipeRows rows;
  pipeCols cols;
};

// The object keys under which the JSON reader looks for the array of rows,
// in this order. "data", "result" and "results" may also hold an object
// that is searched in turn.
extern const std::vector<std::string_view> pipeListKeys;

// Chooses the reader for a file's text and returns its table: a byte-order
// mark is dropped and the text trimmed; "{" or "[" → JSON; "<table" (any
// case) → HTML; a Markdown pipe table → that table; a ".csv" path or a text
// holding "," → CSV. `path` serves only for its extension.
core::Result<pipeTable> parsePipeSource(std::string_view path, std::string_view text);

// The JSON reader; number cells keep their literal text.
core::Result<pipeTable> parsePipeJSON(std::string_view text);

// The array of rows inside an object, searched under pipeListKeys and at
// most three nested data/result/results objects down; null when none.
const core::json::Value* pickPipeArray(const core::json::Value& object, int depth);

// One element as a row: an object gives its members in written order (a
// repeated key keeps its first place and its last value); anything else the
// row {"值": cell}.
void decodePipeItem(const core::json::Value& item, pipeRow& row, pipeCols& cols);

// An object's text as a row with its keys in written order.
core::Result<pipeTable> decodeOrderedObject(std::string_view text);

// The cell text of a decoded value: null empty, true/false as words, a
// number as written, a string trimmed, an object or array as compact JSON
// with sorted keys.
std::string pipeValue(const core::json::Value& v);

// The value with the members of every object sorted by key, byte order.
core::json::Value sortedValue(const core::json::Value& v);

// Compact JSON text of a value with the keys of every object sorted by
// byte value and numbers as written.
std::string sortedJSON(const core::json::Value& v);

core::Result<pipeTable> parsePipeCSV(std::string_view text);
core::Result<pipeTable> parsePipeHTML(std::string_view text);
// The first Markdown pipe table of the text; none when there is none (no
// error: the caller tries the next reader).
std::optional<pipeTable> parsePipeMarkdown(std::string_view text);

// The cells of one Markdown line, trimmed; none when the line has no "|".
std::optional<std::vector<std::string>> splitMDRow(std::string_view line);
// Whether a row's cells form a separator row (each non-empty, with "-",
// only " ", "-" and ":").
bool isMDSep(const std::vector<std::string>& cells);
// A block of rows read as a table; none when it is no table.
std::optional<pipeTable> mdTableParts(const std::vector<std::vector<std::string>>& block);

// The plain text of a table cell's inner markup.
std::string htmlCellText(std::string_view html);

// The same cells, each trimmed.
std::vector<std::string> trimPipeCells(std::vector<std::string> cells);

// The records of a CSV text (comma separated, double quotes, lenient
// quotes, any number of fields, empty lines skipped, CRLF read as LF).
std::vector<std::vector<std::string>> readCSVRecords(std::string_view text);

}  // namespace tevako::kernel::tool::data
