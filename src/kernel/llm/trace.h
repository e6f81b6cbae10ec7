// Per-site trace logs: JSON-lines files, one per local day, in the site's
// "logo" folder. The model log (logo/model/) holds what was sent to a model
// and what came back; the run log (logo/run/) every other step of a turn.
// The older single file logo/model.log is read, never written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace tevako::kernel::llm {

// One trace line. JSON keys in this order: "time", "kind" (left out when
// empty), "title" and "body" (always), "session_id", "run_id", "work_id",
// "step" (each left out when empty).
struct ModelTrace {
  std::string Time;  // RFC 3339 local time with seconds, set when appended
  std::string Kind;  // "send", "reply", "tool", "fail" or "run"
  std::string Title;
  std::string Body;  // credentials masked
  std::string SessionID;
  std::string RunID;
  std::string WorkID;
  std::string Step;

  friend bool operator==(const ModelTrace&, const ModelTrace&) = default;
};

// The compact JSON line of `t` (without the line feed).
std::string toJson(const ModelTrace& t);
// Reads a trace record (keys case-insensitive, unknown keys ignored); fails
// on a value of the wrong type.
core::Result<ModelTrace> traceFromJson(const core::json::Json& j);

// The kind of an entry, from its title and (masked) body: "fail" when the
// trimmed title contains "失败" or the trimmed body begins with it; else
// "send", "reply" or "tool" when the trimmed title begins with "发给模型",
// "模型返回" or "工具"; else "run".
std::string TraceKind(std::string_view title, std::string_view body);

// Appends one entry to the day file of its log under `siteFolder`: the body
// masked (SanitizeLog), the title as given, the kind by TraceKind, the time
// from `clock`. Entries of kind "send" and "reply" go to logo/model, all
// others to logo/run; folders are made as needed (0755), files are 0644.
// Only inside the site: a log folder or day file that is a link leading out
// (or a day file that is a link at all) takes no entry.
// One process-wide lock covers each append, so lines from concurrent turns
// never interleave. Reports nothing: a blank folder or any failure loses
// the entry.
void AppendEvent(std::string_view siteFolder, std::string_view title, std::string_view body,
                 std::string_view session, std::string_view run, std::string_view work,
                 std::string_view step, const core::Clock& clock = core::systemClock());

// Every entry: logo/model.log first, then the model log's day files in date
// order, then the run log's. Missing files and folders read as empty;
// blank, over-long (8 MiB) and undecodable lines are skipped; an entry
// without a kind gets TraceKind's. The first file that exists but cannot be
// read fails the whole call with no entries.
core::Result<std::vector<ModelTrace>> ReadTrace(std::string_view siteFolder);

struct TracePage {
  std::vector<ModelTrace> Entries;  // oldest first
  int Next = 0;                     // offset of the next older page; 0 when none
};

// One page of the day files (not logo/model.log), counted from the newest
// line: the page skips the newest `offset` lines and holds up to `limit`
// lines before them (limit ≤ 0 means 10; a negative offset means 0). Only
// file tails are read, never whole logs. Undecodable lines are left out but
// still counted, so walking back with Next never shows a line twice and
// never stalls. An offset past the oldest line gives an empty page and
// Next 0. The first day file that exists but cannot be read fails the call.
core::Result<TracePage> ReadTracePage(std::string_view siteFolder, int offset, int limit);

}  // namespace tevako::kernel::llm
