// What the page receives of a chat turn, and the plain helpers that turn
// the kernel's result lines into the page's tool rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tevako::app {

// One tool row of a turn.
struct ChatTool {
  std::string name;    // the tool function as read from the result line
  std::string status;  // "done" or "failed"
  std::string line;    // the one-line result (guard::ToolMark)
  std::string desc;    // the tool's short description; left out of JSON when empty

  bool operator==(const ChatTool&) const = default;
};

// One chat turn as the page draws it.
struct ChatTurn {
  std::string note;   // program note apart from the reply
  std::string reply;  // the reply, a readiness hint, a stop text or a failure text
  std::vector<std::string> questions;
  std::string changes;  // always empty in this program's turns
  bool preview = false;  // always false in this program's turns
  std::vector<ChatTool> tools;
  bool filesChanged = false;
  std::vector<std::string> changedFiles;
  bool needModel = false;
  bool needLogin = false;
  std::string turnId;  // left out of JSON when empty

  bool operator==(const ChatTurn&) const = default;
};

// {"note","reply","questions","changes","preview","tools","filesChanged",
// "changedFiles","needModel","needLogin","turnId"}: every key written but
// an empty turnId; empty lists as null.
std::string toJson(const ChatTurn& t);
// {"name","status","line","desc"}, desc left out when empty.
std::string toJson(const ChatTool& t);

// The stored body of one chat row: keys role, text, at, note, reply,
// questions, changes, tools, preview, needModel, needLogin, turnId in this
// order; role and at always written, the others only when not empty (or
// true).
struct ChatRecord {
  std::string role;
  std::string text;
  std::string at;
  std::string note;
  std::string reply;
  std::vector<std::string> questions;
  std::string changes;
  std::vector<ChatTool> tools;
  bool preview = false;
  bool needModel = false;
  bool needLogin = false;
  std::string turnId;
};
std::string toJson(const ChatRecord& r);
// The agent row of a turn.
ChatRecord agentRecordOf(const ChatTurn& t);

// The tool functions whose successful result means that site files
// changed.
bool changesFiles(std::string_view tool);

// The tool function named by a result line: the last word of its head
// (before the first "：") that is no number and no "/" path, stopping at a
// word that begins with "参数"; the trimmed head when there is none.
std::string resultFunc(std::string_view line);
// A result line that holds "失败" or "未执行" reports a failure.
bool failedLine(std::string_view line);
// One row per result line, in order.
std::vector<ChatTool> chatTools(const std::vector<std::string>& lines);
// Some successful line names a file-changing tool.
bool touchedFiles(const std::vector<std::string>& lines);
// The note as the page shows it: "" for blank text, "[无工作流]" and text
// that begins with "[工作流]"; else the trimmed text.
std::string visibleNote(std::string_view note);
// Trimmed, line ends made blanks, at most the first 180 characters.
std::string oneLine(std::string_view text);

}  // namespace tevako::app
