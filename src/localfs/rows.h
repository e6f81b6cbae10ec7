// The records of the conversation and job rows of "site.db": chat history,
// the dialogue-state row, long-term memory, route samples and time jobs.
//
// The store keeps and selects these rows; what their texts mean belongs to
// the dialogue state, the memory, route prediction, the chat and the job
// scheduler. Every text is stored as given.
#pragma once

#include <cstdint>
#include <string>

namespace tevako::localfs {

// One row of the chat history.
struct ChatRow {
  int64_t ID = 0;    // given by the database, ascending and never reused
  std::string Role;  // "user" or "agent"
  std::string At;    // local time to the minute, "2006-01-02 15:04"
  std::string Body;  // the chat record as JSON text

  friend bool operator==(const ChatRow&, const ChatRow&) = default;
};

// The dialogue state of a site: the single row of session_state. The zero
// value (empty texts, clear flags, TopicCut 0) is what a site that never
// saved a state reads.
struct SessionState {
  std::string Summary;
  std::string LastUser;
  std::string LastReply;
  std::string LastAgent;
  std::string PendingQuestion;
  bool GuideOn = false;
  std::string CheckpointID;
  std::string InterruptID;
  std::string PendingExperience;
  std::string AskCalls;
  std::string PendingPlan;
  std::string PendingWork;
  std::string Constraints;
  int64_t TopicCut = 0;  // chat rows up to this ID are hidden from the query
  std::string SessionID;
  std::string WorkID;
  std::string ResumeWork;
  bool ResumeInject = false;

  friend bool operator==(const SessionState&, const SessionState&) = default;
};

// One long-term memory row: a fact or an experience.
struct MemoryRow {
  int64_t ID = 0;  // given by the database
  std::string Kind;  // "fact" or "experience"
  std::string Text;
  std::string Trigger;
  std::string Steps;  // the experience's steps as JSON
  std::string Basis;
  std::string Source;
  std::string Vector;  // embedding bytes; empty when the row has none
  std::string VecModel;
  int64_t Hits = 0;
  int64_t Success = 0;
  std::string UsedAt;
  std::string CreatedAt;
  bool Stale = false;
  std::string Scope;

  friend bool operator==(const MemoryRow&, const MemoryRow&) = default;
};

// The states of a route sample.
inline constexpr int64_t kRouteAwaiting = 0;
inline constexpr int64_t kRouteConfirmed = 1;
inline constexpr int64_t kRouteRejected = -1;

// One route sample: a user message and the agent it went to.
struct RouteRow {
  int64_t ID = 0;  // given by the database
  std::string Text;
  std::string Agent;
  std::string Predicted;
  double Score = 0;
  std::string Vector;  // embedding bytes; empty when the row has none
  std::string VecModel;
  int64_t State = kRouteAwaiting;
  std::string CreatedAt;

  friend bool operator==(const RouteRow&, const RouteRow&) = default;
};

// One time job. The scheduler's carry-over texts (resume and close hint)
// are kept in the same row but reached through their own operations.
struct TimeJob {
  int64_t ID = 0;  // given by the database
  std::string Name;
  std::string Instruction;
  std::string ScheduleType;  // "interval", "daily", "weekly" or "monthly"
  int64_t IntervalMin = 0;   // for "interval"
  std::string AtTime;        // "HH:MM", for the other three
  std::string Weekdays;      // "1,3,5" (1 Monday … 7 Sunday), for "weekly"
  int64_t MonthDay = 0;      // 1 to 31, for "monthly"
  bool Enabled = true;
  std::string NextRunAt;  // RFC 3339 from NextRun; empty: never due
  std::string LastRunAt;
  std::string LastResult;
  std::string CreatedAt;

  friend bool operator==(const TimeJob&, const TimeJob&) = default;
};

// The two work identifiers the scheduler carries from an unfinished run of a
// job to its next run.
struct JobResumeIDs {
  std::string Work;
  std::string Pending;

  friend bool operator==(const JobResumeIDs&, const JobResumeIDs&) = default;
};

}  // namespace tevako::localfs
