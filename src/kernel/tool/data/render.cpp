/*
 * Settles the output format and writes a column list with its rows as text. inferPipeAs yields a
 * format word and renderPipe maps that word to a writer, so a new format has to be added to both.
 * Each writer walks cols in order and fetches cells by name through pipeRow::at; cells under
 * unlisted names are therefore left out, and a cell the row lacks is written as empty.
 */
#include "kernel/tool/data/render.h"

#include "advise/advise.h"
#include "core/json.h"
#include "core/text.h"
#include "htmldom/escape.h"

namespace tevako::kernel::tool::data {

using core::Error;

core::Result<std::string> inferPipeAs(std::string_view dest, std::string_view as) {
  std::string a = core::text::lower(core::text::trim(as));
  // A non-blank `as` decides alone: an unknown word is refused and does not fall back to the
  // extension.
  if (!a.empty()) {
    if (a == "table" || a == "json" || a == "csv" || a == "html") return a;
    if (a == "md" || a == "markdown") return std::string("table");
    return Error(advise::Text("as 只能是 table、json、csv、html", "当前填写的是 " + a));
  }
  std::string ext = lowerExt(dest);
  if (ext == ".md" || ext == ".markdown") return std::string("table");
  if (ext == ".csv") return std::string("csv");
  if (ext == ".htm" || ext == ".html") return std::string("html");
  if (ext == ".json") return std::string("json");
  return Error(advise::Text("无法从目标后缀推断写出格式", "as 请填 table、json、csv 或 html"));
}

std::string escapeMDCell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    // A line feed would end the table row and a bare bar would open another cell, shifting the
    // columns after it.
    if (c == '\n') {
      out += ' ';
    } else if (c == '|') {
      out += "\\|";
    } else {
      out += c;
    }
  }
  return std::string(core::text::trim(out));
}

std::string pipeMarkdown(const pipeCols& cols, const pipeRows& rows) {
  // A Markdown table needs at least one column, so an empty list gets a fixed one-column table,
  // whatever `rows` holds.
  if (cols.empty()) return "| 项 |\n| --- |\n| （空列表） |\n";
  std::string out = "|";
  for (const auto& c : cols) out += " " + escapeMDCell(c) + " |";
  out += "\n|";
  for (size_t i = 0; i < cols.size(); ++i) out += " --- |";
  out += "\n";
  for (const auto& row : rows) {
    out += "|";
    for (const auto& c : cols) {
      out += ' ';
      out += escapeMDCell(row.at(c));
      out += " |";
    }
    out += "\n";
  }
  return out;
}

std::string pipeJSON(const pipeCols& cols, const pipeRows& rows) {
  std::string out = "[\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += "  {";
    for (size_t j = 0; j < cols.size(); ++j) {
      if (j > 0) out += ", ";
      out += core::json::quote(cols[j]);
      out += ": ";
      // Cells are text by now, so a number comes out quoted: 12 is written as "12". A column the
      // row lacks still appears, with an empty string.
      out += core::json::quote(rows[i].at(cols[j]));
    }
    out += "}";
    if (i + 1 < rows.size()) out += ",";
    out += "\n";
  }
  out += "]\n";
  return out;
}

namespace {

// An empty field must return early, since the last test decodes the first character. That test
// looks only at the start: " a" is quoted, "a " is not.
bool csvNeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  // Some database loaders take a bare backslash and dot as the end of the data.
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  size_t pos = 0;
  return core::text::isSpace(core::text::decode(f, pos));
}

void csvField(std::string& out, std::string_view f) {
  if (!csvNeedsQuotes(f)) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    // An inner quote is doubled, which readCSVRecords undoes: say "hi" is written as "say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

core::Result<std::string> pipeCSV(const pipeCols& cols, const pipeRows& rows) {
  std::string out;
  for (size_t j = 0; j < cols.size(); ++j) {
    if (j > 0) out += ',';
    csvField(out, cols[j]);
  }
  out += '\n';
  for (const auto& row : rows) {
    for (size_t j = 0; j < cols.size(); ++j) {
      if (j > 0) out += ',';
      csvField(out, row.at(cols[j]));
    }
    out += '\n';
  }
  return out;
}

std::string pipeHTML(const pipeCols& cols, const pipeRows& rows) {
  std::string out = "<table>\n<thead><tr>";
  for (const auto& c : cols) out += "<th>" + htmldom::escape(c) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : rows) {
    out += "<tr>";
    for (const auto& c : cols) out += "<td>" + htmldom::escape(row.at(c)) + "</td>";
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
  return out;
}

core::Result<std::string> renderPipe(std::string_view format, const pipeCols& cols, const pipeRows& rows) {
  if (format == "table") return pipeMarkdown(cols, rows);
  if (format == "json") return pipeJSON(cols, rows);
  if (format == "csv") return pipeCSV(cols, rows);
  if (format == "html") return pipeHTML(cols, rows);
  // Not reached with a word from inferPipeAs, which gives only the four above.
  return Error("不支持的写出格式 " + std::string(format));
}

}  // namespace tevako::kernel::tool::data
