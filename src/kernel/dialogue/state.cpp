/*
 * Moves the conversation state between memory and the site's stored row, and serves the waiting
 * run's checkpoint to the agent framework. Saving goes through toRow, which rewrites the row from
 * the state; loading goes through fillFrom, which only fills gaps, so what the state already holds
 * wins over the row. The constraints cross as JSON text, written and read under the same key
 * names. Store access runs inside withSite, with a phrase naming the step for its error.
 */
#include "kernel/dialogue/state.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "kernel/memory/site.h"
#include "kernel/text/json_fields.h"
#include "kernel/text/strings.h"
#include "kernel/work/workspace.h"

namespace tevako::kernel::dialogue {

using namespace text;
using namespace memory;
using namespace work;

namespace {


// A field added to State has to be copied here and in fillFrom, or it is lost between a Save and
// the next Load.
localfs::SessionState toRow(const State& s) {
  localfs::SessionState r;
  r.Summary = s.Summary;
  r.LastUser = s.LastUser;
  r.LastReply = s.LastReply;
  r.LastAgent = s.LastAgent;
  r.PendingQuestion = s.PendingQuestion;
  r.GuideOn = s.GuideOn;
  r.CheckpointID = s.CheckpointID;
  r.InterruptID = s.InterruptID;
  r.PendingExperience = s.PendingExperience;
  r.AskCalls = s.AskCalls;
  r.PendingPlan = s.PendingPlan;
  r.PendingWork = s.PendingWork;
  // Inactive constraints are stored as empty text, which fillFrom skips without trying to decode
  // it.
  r.Constraints = s.Constraints.active() ? EncodeConstraints(s.Constraints) : "";
  r.TopicCut = s.TopicCut;
  r.SessionID = s.SessionID;
  r.WorkID = s.WorkID;
  r.ResumeWork = s.ResumeWork;
  r.ResumeInject = s.ResumeInject;
  return r;
}

// Each rule looks at the state as it was before any rule ran: `was` is
// that copy, `s` receives.
void fillFrom(const localfs::SessionState& row, const State& was, State& s) {
  if (blank(was.Summary)) s.Summary = row.Summary;
  // Text and reply belong to one round. Filling just the missing one would pair a message with the
  // reply of another round.
  if (blank(was.LastUser) && blank(was.LastReply)) {
    s.LastUser = row.LastUser;
    s.LastReply = row.LastReply;
  }
  if (blank(was.LastAgent)) s.LastAgent = row.LastAgent;
  if (blank(was.PendingQuestion)) s.PendingQuestion = row.PendingQuestion;
  // Loading can set this flag but not clear it: a false in memory takes a stored true, so clearing
  // it lasts only once it is saved.
  if (!was.GuideOn) s.GuideOn = row.GuideOn;
  // The three identifiers of a waiting run travel together: a state
  // without a checkpoint takes the stored interrupt and calls, even empty
  // ones, so it never resumes with another run's interrupt id.
  if (blank(was.CheckpointID)) {
    s.CheckpointID = row.CheckpointID;
    s.InterruptID = row.InterruptID;
    s.AskCalls = row.AskCalls;
  }
  if (blank(was.PendingExperience)) s.PendingExperience = row.PendingExperience;
  if (blank(was.PendingPlan)) s.PendingPlan = row.PendingPlan;
  if (blank(was.PendingWork)) s.PendingWork = row.PendingWork;
  if (was.TopicCut == 0) s.TopicCut = row.TopicCut;
  if (blank(was.SessionID)) s.SessionID = row.SessionID;
  if (blank(was.WorkID)) s.WorkID = row.WorkID;
  if (blank(was.ResumeWork)) s.ResumeWork = row.ResumeWork;
  if (!was.ResumeInject) s.ResumeInject = row.ResumeInject;
  // The stored constraints are taken whole or not at all. With only PaintDown set in memory, a
  // stored DeleteOK list is not merged in.
  if (!row.Constraints.empty() && !was.Constraints.active()) {
    if (auto c = DecodeConstraints(row.Constraints); c.ok()) s.Constraints = std::move(c).value();
  }
}

}  // namespace

// Decides both whether toRow writes the constraints and whether fillFrom may replace them. A new
// field must be tested here too, or constraints holding nothing else would be stored as empty
// text.
bool SessionConstraints::active() const {
  return NoPublish || DraftOnly || PaintDown || PublishOK || AskN > 0 || !DeleteOK.empty() || !blank(LastTopic) ||
         !blank(AskWho);
}

std::string EncodeConstraints(const SessionConstraints& c) {
  core::json::Writer w;
  w.beginObject();
  optBool(w, "no_publish", c.NoPublish);
  optBool(w, "draft_only", c.DraftOnly);
  optBool(w, "paint_down", c.PaintDown);
  optList(w, "delete_ok", c.DeleteOK);
  optString(w, "last_topic", c.LastTopic);
  optBool(w, "publish_ok", c.PublishOK);
  optString(w, "ask_who", c.AskWho);
  optNumber(w, "ask_n", c.AskN);
  w.endObject();
  return w.take();
}

core::Result<SessionConstraints> DecodeConstraints(std::string_view text) {
  TEVAKO_ASSIGN_OR_RETURN(core::json::Json j, core::json::parse(text));
  // A bare number or an array is valid JSON too, so the kind is checked before the members are
  // read.
  if (!j.is_object()) return core::Error(core::json::kErrWrongType, "constraints are not a JSON object");
  TEVAKO_ASSIGN_OR_RETURN(auto r, core::json::ObjectReader::of(j));
  // Members are read into a local value, so an error halfway hands the caller no half-read
  // constraints.
  SessionConstraints c;
  TEVAKO_RETURN_IF_ERROR(r.read("no_publish", c.NoPublish));
  TEVAKO_RETURN_IF_ERROR(r.read("draft_only", c.DraftOnly));
  TEVAKO_RETURN_IF_ERROR(r.read("paint_down", c.PaintDown));
  TEVAKO_RETURN_IF_ERROR(r.read("delete_ok", c.DeleteOK));
  TEVAKO_RETURN_IF_ERROR(r.read("last_topic", c.LastTopic));
  TEVAKO_RETURN_IF_ERROR(r.read("publish_ok", c.PublishOK));
  TEVAKO_RETURN_IF_ERROR(r.read("ask_who", c.AskWho));
  TEVAKO_RETURN_IF_ERROR(r.read("ask_n", c.AskN));
  return c;
}

core::Status Save(std::string_view siteFolder, const State& state) {
  if (blank(siteFolder)) return {};
  return doing("saving the dialogue state",
               withSite(siteFolder, [&](const localfs::Store& st) { return st.SaveSessionState(toRow(state)); }));
}

core::Status Load(std::string_view siteFolder, State* state) {
  if (state == nullptr || blank(siteFolder)) return {};
  auto row = doing("loading the dialogue state",
                   withSite(siteFolder, [](const localfs::Store& st) { return st.LoadSessionState(); }));
  // Nothing has been written to the state yet, so a failed read leaves it whole.
  if (!row.ok()) return std::move(row).error();
  const State was = *state;
  fillFrom(*row, was, *state);
  return {};
}

// Memory is cleared before the store is touched, so the state forgets the run even when the
// deletion fails. Save before the next Load: a blank CheckpointID would otherwise be filled again
// from the row, together with the interrupt and calls.
core::Status DropCheckpoint(std::string_view siteFolder, State* state) {
  if (state != nullptr) {
    state->CheckpointID.clear();
    state->InterruptID.clear();
    state->AskCalls.clear();
  }
  if (blank(siteFolder)) return {};
  return doing("dropping the checkpoint", withSite(siteFolder, [](const localfs::Store& st) { return st.ClearCheckpoint(); }));
}

core::Result<std::optional<std::string>> Checkpoints::Get(const core::Context&, std::string_view id) {
  auto body = doing(fmt::format("reading checkpoint {}", id),
                    withSite(Dir, [&](const localfs::Store& st) { return st.LoadCheckpoint(id); }));
  if (!body.ok()) return std::move(body).error();
  // Empty bytes mean there is nothing under this id; absence is reported as a value, not as an
  // error.
  if (body->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(body).value());
}

core::Status Checkpoints::Set(const core::Context&, std::string_view id, std::string_view bytes) {
  return doing(fmt::format("saving checkpoint {}", id),
               withSite(Dir, [&](const localfs::Store& st) { return st.SaveCheckpoint(id, bytes); }));
}

WorkList LiveOf(std::string_view siteFolder, const State* state) {
  if (state == nullptr) return {};
  return LiveScoped(siteFolder, state->WorkID, state->PendingWork);
}

}  // namespace tevako::kernel::dialogue
