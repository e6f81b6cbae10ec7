// The JSON form of work lists (the dialogue state's pending work) and of
// close notes.
#include "core/json.h"
#include "core/text.h"
#include "kernel/text/json_fields.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::work {

using namespace text;

namespace {

using core::json::Writer;

// Who, what and status are written even when empty; the other fields go through the opt helpers.
// The keys must stay the same as those in readItem, since a field known to only one of the two is
// lost on the way through the state.
void writeItem(Writer& w, const WorkItem& it) {
  w.beginObject();
  optString(w, "id", it.ID);
  w.key("who").string(it.Who);
  w.key("what").string(it.What);
  w.key("status").string(it.Status);
  optString(w, "target_file", it.TargetFile);
  optList(w, "depends_on", it.DependsOn);
  optNumber(w, "fail_times", it.FailTimes);
  optString(w, "last_reason", it.LastReason);
  optNumber(w, "overflows", it.Overflows);
  optString(w, "goal", it.Goal);
  optList(w, "targets", it.Targets);
  optString(w, "done_when", it.DoneWhen);
  optList(w, "inputs", it.Inputs);
  optList(w, "constraints", it.Constraints);
  optList(w, "needs", it.Needs);
  optList(w, "loaded", it.Loaded);
  optString(w, "progress", it.Progress);
  optList(w, "changed", it.Changed);
  optList(w, "refs", it.Refs);
  w.endObject();
}

// The first field of a wrong type ends the reading with its error, which readList passes up. One
// bad item therefore costs the whole list, and no half-filled item comes back.
core::Result<WorkItem> readItem(const core::json::Json& j) {
  TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
  WorkItem it;
  TEVAKO_RETURN_IF_ERROR(r.read("id", it.ID));
  TEVAKO_RETURN_IF_ERROR(r.read("who", it.Who));
  TEVAKO_RETURN_IF_ERROR(r.read("what", it.What));
  TEVAKO_RETURN_IF_ERROR(r.read("status", it.Status));
  TEVAKO_RETURN_IF_ERROR(r.read("target_file", it.TargetFile));
  TEVAKO_RETURN_IF_ERROR(r.read("depends_on", it.DependsOn));
  TEVAKO_RETURN_IF_ERROR(r.read("fail_times", it.FailTimes));
  TEVAKO_RETURN_IF_ERROR(r.read("last_reason", it.LastReason));
  TEVAKO_RETURN_IF_ERROR(r.read("overflows", it.Overflows));
  TEVAKO_RETURN_IF_ERROR(r.read("goal", it.Goal));
  TEVAKO_RETURN_IF_ERROR(r.read("targets", it.Targets));
  TEVAKO_RETURN_IF_ERROR(r.read("done_when", it.DoneWhen));
  TEVAKO_RETURN_IF_ERROR(r.read("inputs", it.Inputs));
  TEVAKO_RETURN_IF_ERROR(r.read("constraints", it.Constraints));
  TEVAKO_RETURN_IF_ERROR(r.read("needs", it.Needs));
  TEVAKO_RETURN_IF_ERROR(r.read("loaded", it.Loaded));
  TEVAKO_RETURN_IF_ERROR(r.read("progress", it.Progress));
  TEVAKO_RETURN_IF_ERROR(r.read("changed", it.Changed));
  TEVAKO_RETURN_IF_ERROR(r.read("refs", it.Refs));
  return it;
}

core::Result<WorkList> readList(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(core::json::Json j, core::json::parse(text));
  if (!j.is_object()) return core::Error(core::json::kErrWrongType, "work list is not a JSON object");
  TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
  WorkList list;
  // A missing or null "items" is no error and leaves the list empty, while any other value that is
  // not an array is one. DecodeWorkList turns both cases into the same empty list.
  if (const core::json::Json* items = r.find("items"); items && !items->is_null()) {
    if (!items->is_array()) return core::Error(core::json::kErrWrongType, "items is not a list");
    for (const core::json::Json& e : *items) {
      TEVAKO_ASSIGN_OR_RETURN(WorkItem it, readItem(e));
      list.Items.push_back(std::move(it));
    }
  }
  // Although the items are complete by now, an error here still drops them: a version of the wrong
  // type loses the whole list.
  TEVAKO_RETURN_IF_ERROR(r.read("version", list.Version));
  TEVAKO_RETURN_IF_ERROR(r.read("work_id", list.WorkID));
  return list;
}

}  // namespace

std::string WorkList::Encode() const {
  // The empty text is what DecodeWorkList reads as the empty list, so both directions agree that a
  // list without items has no stored form.
  if (Items.empty()) return "";
  Writer w;
  w.beginObject();
  w.key("items").beginArray();
  for (const WorkItem& it : Items) writeItem(w, it);
  w.endArray();
  optNumber(w, "version", Version);
  optString(w, "work_id", WorkID);
  w.endObject();
  return w.take();
}

// Errors end here, so a caller cannot tell damaged text from no text. LiveScoped builds on this:
// it gets a list without a work id and fills in the one it was given.
WorkList DecodeWorkList(std::string_view text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return {};
  auto list = readList(t);
  // A list without items never survives a trip through the state: its
  // version and work id go with it.
  if (!list.ok() || list->Items.empty()) return {};
  return std::move(list).value();
}

std::string EncodeCloseNote(const CloseNote& note) {
  Writer w;
  w.beginObject();
  w.key("workId").string(note.WorkID);
  w.key("goal").string(note.Goal);
  w.key("where").string(note.Where);
  w.key("options");
  // No options become null rather than an empty array, and the key is present either way. The
  // blank note that CloseFor returns for settled work thus gives three empty strings and a null.
  if (note.Options.empty()) {
    w.null();
  } else {
    stringList(w, note.Options);
  }
  w.endObject();
  return w.take();
}

}  // namespace tevako::kernel::work
