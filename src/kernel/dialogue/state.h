// The conversation state of one site, carried from one chat turn to the
// next, and the store of the one agent run that waits for the user.
//
// The turn kernel owns one State per site runner: it loads it when the site
// opens, changes it during a turn and saves it after each round into the
// single dialogue-state row of the site's "site.db". Nothing here locks or
// starts threads; each operation opens the site store for itself and closes
// it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/checkpoint_store.h"
#include "core/context.h"
#include "core/error.h"
#include "kernel/work/worklist.h"

namespace tevako::kernel::dialogue {

// The user's standing constraints. In JSON a key is written only when its
// field is set (a true flag, a non-empty text or list, a non-zero count).
struct SessionConstraints {
  bool NoPublish = false;            // "no_publish": publishing forbidden
  bool DraftOnly = false;            // "draft_only": only drafts may change
  bool PaintDown = false;            // "paint_down": image generation failed
  std::vector<std::string> DeleteOK;  // "delete_ok": targets allowed to be deleted
  std::string LastTopic;             // "last_topic": "新话题", "接着" or the reply's words
  bool PublishOK = false;            // "publish_ok": publishing allowed
  std::string AskWho;                // "ask_who": the agent that last asked the user
  int64_t AskN = 0;                  // "ask_n": how often in a row AskWho asked

  bool operator==(const SessionConstraints&) const = default;

  // True when any flag is set, AskN is above 0, DeleteOK has an element, or
  // LastTopic or AskWho is not blank.
  bool active() const;
};

// The JSON of the constraints, set keys only, in declared order.
std::string EncodeConstraints(const SessionConstraints& c);
// Reads that JSON (keys in any case, unknown keys ignored); an error for
// text that is not such an object or has a member of the wrong type.
core::Result<SessionConstraints> DecodeConstraints(std::string_view text);

struct State {
  std::string LastUser;         // the user's text of the last finished round
  std::string LastReply;        // the reply of that round as the user saw it
  std::string LastAgent;        // the label of the agent that took it
  std::string PendingQuestion;  // unanswered questions, one per line
  std::string CheckpointID;     // the waiting run's checkpoint ("turn"), or ""
  std::string InterruptID;      // the interrupt that asked PendingQuestion
  std::string Summary;          // summary slots or a hand-off sheet
  std::string Known;            // the site portrait; never saved with the row
  bool GuideOn = false;         // the guide's opening line has been shown
  std::string PendingExperience;  // Experience JSON awaiting the user's verdict
  std::string AskCalls;         // the guard's tool-call records (JSON list) of the waiting run
  std::string PendingPlan;      // a scheme given to the user, not carried out
  std::string PendingWork;      // the live work list's JSON (WorkList::Encode)
  SessionConstraints Constraints;
  int64_t TopicCut = 0;         // chat rows up to this id are out of the topic
  std::string SessionID;
  std::string WorkID;           // names the work folder; "j-…" for a time job
  std::string ResumeWork;       // an earlier work list the user chose to continue
  bool ResumeInject = false;    // put the continued list's breakpoint once into the next input

  bool operator==(const State&) const = default;
};

// Writes every field but Known into the site's dialogue-state row, texts as
// they are; the constraints as their JSON when active(), else as "". A
// blank site folder writes nothing and succeeds. Open and write errors are
// returned; a failed save leaves the previous row.
core::Status Save(std::string_view siteFolder, const State& state);

// Fills the empty fields of `state` from the stored row ("empty": blank
// after trimming, a clear flag, TopicCut 0), each rule looking at the state
// as it was: LastUser and LastReply only together when both are empty;
// CheckpointID, InterruptID and AskCalls together when CheckpointID is
// empty; the stored constraints only when the state's are not active() (a
// stored text that does not decode is ignored). Known is never read. A
// blank folder or a null state changes nothing; open and read errors are
// returned with the state unchanged. A site without a row reads as empty.
core::Status Load(std::string_view siteFolder, State* state);

// Forgets the waiting run: clears the state's CheckpointID, InterruptID and
// AskCalls (when a state is given), then deletes the stored checkpoint
// (nothing for a blank folder). The row's checkpoint_id keeps its value
// until the next Save.
core::Status DropCheckpoint(std::string_view siteFolder, State* state);

// The agent framework's checkpoint store over the site's single checkpoint:
// a new checkpoint replaces the old one whatever its id. The contexts are
// not used; each call opens the site store for itself.
class Checkpoints : public agentfw::CheckpointStore {
 public:
  explicit Checkpoints(std::string dir) : Dir(std::move(dir)) {}
  // The bytes of checkpoint `id`; nullopt when there is none, when the
  // stored one has another id, or when it is empty. Open and read errors
  // are returned.
  core::Result<std::optional<std::string>> Get(const core::Context& ctx, std::string_view id) override;
  core::Status Set(const core::Context& ctx, std::string_view id, std::string_view bytes) override;

  std::string Dir;  // the site folder
};

// The live work list of a state (LiveScoped over its WorkID and
// PendingWork); the empty list for a null state.
work::WorkList LiveOf(std::string_view siteFolder, const State* state);

}  // namespace tevako::kernel::dialogue
