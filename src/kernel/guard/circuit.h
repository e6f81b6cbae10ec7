// The circuit breaker's records and the pure helpers that the guarded tool
// call shares with it: call fingerprints, call targets, failure stamps and
// which tools only read.
//
// The breaker watches the tool calls of each work item and stops an agent
// that loops: the same call returning the same text, one target failing the
// same way, a run of calls that bring nothing new, or an item that used an
// unreasonable number of calls. Its operations are methods of Guard
// (guard.h); the records below are what it keeps per work item.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"

namespace tevako::kernel::guard {

// Tool-call arguments: every value is text.
using Args = std::map<std::string, std::string>;

// The last result of one distinct call.
struct ResultMark {
  uint64_t hash = 0;  // textHash of the result
  int n = 0;          // times in a row the call returned that text
};

// The last failure of one tool on one target.
struct ErrorMark {
  std::string stamp;  // failStamp of the error
  int n = 0;          // times in a row that stamp came
};

// What the breaker keeps for one work item.
struct ItemCircuit {
  std::string agent;                                    // the agent that last used the record
  std::unordered_map<std::string, ResultMark> results;  // call fingerprint → last result
  std::unordered_map<std::string, ErrorMark> errors;    // tool TAB target → last failure
  std::unordered_set<std::string> seen;     // read results seen: tool TAB decimal hash
  std::unordered_set<std::string> targets;  // distinct non-blank targets of calls that ran
  std::vector<std::string> done;  // targets of successful non-read calls, first-seen order, no repeats
  std::unordered_map<std::string, std::string> cache;  // the read cache: fingerprint → result
  std::vector<bool> window;                            // progress flags of the latest calls, at most 8
  int total = 0;                                       // calls without progress
  int calls = 0;                                       // calls that ran or were refused

  // Appends a progress flag, keeping the last 8.
  void push(bool progress);
  // The number of trailing false flags.
  int idle() const;
  // 3 × the number of targets + 20: the calls without progress an item may use.
  int budget() const;
};

// The breaker of one turn: one record per work-item key (the guard's
// WorkItemID when it is not blank, else "_").
struct Circuit {
  std::map<std::string, ItemCircuit> items;
};

// The last trip of the circuit, read when the failed result is written.
struct CircuitTrip {
  std::string kind;  // "same_error", "loop", "budget", "fetch_done" or "checklist_read"
  std::vector<std::string> done;       // the item's done targets at the trip
  std::vector<std::string> artifacts;  // only for "fetch_done"

  friend bool operator==(const CircuitTrip&, const CircuitTrip&) = default;
};

// The answer of CheckCircuit: an empty message means go ahead; a message
// with trip false is a reminder to put in front of the result; trip true
// means the call must not run.
struct CircuitCheck {
  std::string message;
  bool trip = false;

  friend bool operator==(const CircuitCheck&, const CircuitCheck&) = default;
};

// 64-bit FNV-1a of the bytes of `text`.
uint64_t textHash(std::string_view text);

// The fingerprint of a call: the tool name, a TAB and, in decimal, the
// textHash of its arguments written as "key=value|" (values trimmed) —
// first the keys path, keyword, uuid, id, page, page_size, deleted, old,
// next, url and mode in that order, then every other key in ascending byte
// order. No arguments hash the empty text, so such calls of one tool share
// one fingerprint. Argument order and blanks around values do not matter.
std::string callFingerprint(std::string_view tool, const Args& args);

// The object a call works on: the trimmed "path", else "uuid", else "id";
// else, when the trimmed "body" is a JSON object, its "name" or else
// "title" string member (trimmed) that is not blank; else "".
std::string callTarget(const Args& args);

// The failure stamp of an error; "" for none. The error's text, except that
// a write-check failure (ErrWriteCheck) that lists missing links, missing
// images or colours not allowed is stamped "写后校验未过：" + the text from
// that list on, so two check failures that report the same items count as
// the same error whatever text precedes the list.
std::string failStamp(const core::Error* err);

// The tool only reads. On the lower-cased name: "listtools" does not; the
// installed read-only hook decides the names it knows; else names beginning
// list, get, read, find, search, query or count, the names sitemap,
// pagetree, fetchpage and browsecheck, and "mcp_" names holding _list_,
// _get_, _read_, _find_, _search_, _query_ or _count_ do.
bool isReadTool(std::string_view name);
// A read tool whose results may be served from the read cache: every read
// tool but fetchpage and browsecheck.
bool cacheableRead(std::string_view name);

// The tools the breaker never examines, counts or trips: setworklist,
// donework, failwork, clearwork and listtools (exact names).
bool circuitExempt(std::string_view name);

// The answer of the read-only hook for a lower-cased tool name.
struct ToolAccess {
  bool readOnly = false;
  bool known = false;
};
using ReadOnlyToolHook = std::function<ToolAccess(std::string_view lowerName)>;

// Installs the process-wide read-only hook (an empty function removes it).
// The site-API tool family installs it once at start, before any turn runs;
// without it the name rules of isReadTool decide. Safe to call while other
// threads ask isReadTool; each question sees the old or the new hook whole.
void SetReadOnlyTool(ReadOnlyToolHook hook);

}  // namespace tevako::kernel::guard
