// Time jobs as the page sees them, and the scheduler's running set.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localfs/rows.h"
#include "localfs/store.h"

namespace tevako::app {

// One job of the page's list: the stored row with what the scheduler adds.
struct TimeJobView {
  int64_t id = 0;
  std::string name;
  std::string instruction;
  std::string scheduleType;
  int64_t intervalMin = 0;
  std::string atTime;
  std::string weekdays;
  int64_t monthDay = 0;
  bool enabled = false;
  bool running = false;     // a run of the job is under way
  std::string nextRunAt;    // RFC 3339; "" when none could be computed
  std::string lastRunAt;    // local time to the minute
  std::string lastResult;
  std::string createdAt;
  std::string closeHint;    // work id, goal and place of the open work, joined by "｜"
  std::string resumeWork;   // the work id the next run continues

  bool operator==(const TimeJobView&) const = default;
};

// Every key always present, in the order above.
std::string toJson(const TimeJobView& v);
std::string toJson(const std::vector<TimeJobView>& list);

// How often the scheduler scans, and how long one run may take.
inline constexpr std::chrono::seconds kSchedulerTick{60};
inline constexpr std::chrono::seconds kJobRunLimit{900};
// How many runs may be under way at once.
inline constexpr size_t kMaxRunningJobs = 2;
// The longest result text kept, in code points; longer ones are cut and
// get "…".
inline constexpr size_t kJobResultLimit = 200;

// The outcome of a run without a reply.
inline constexpr std::string_view kJobNoReply = "已完成（无回复）";
// What a job's agents get when they try a write that would need the
// operator's confirmation.
inline constexpr std::string_view kJobDeleteRefused = "后台定时任务禁止执行需人工弹窗确认的删除操作";
// What a job's agents get for a back-office call once the operator has
// opened another site than the job's.
inline constexpr std::string_view kJobSiteChanged = "当前站点已切换，定时任务不再调用原站点的后台";
// The first line of a chat message that asks for a new time job.
inline constexpr std::string_view kCreateJobLine = "[系统：用户正在创建定时任务，请交给 plan，由它派 schedule]";

// `text` whole when it has at most kJobResultLimit code points, else its
// first kJobResultLimit followed by "…".
std::string cutJobResult(std::string_view text);

// The work id of a close hint: the text before the first "｜"; "" when the
// hint has none or begins with it.
std::string hintedWork(std::string_view hint);

// The scheduler's running set. A job is named by its site folder and its
// id: ids are unique (never reused) within one site's database only, and a
// run belongs to the folder it was scanned from.
struct SchedulerState {
  using Key = std::pair<std::string, int64_t>;  // site folder, job id
  std::mutex mu;
  std::set<Key> running;  // guarded by mu
};

}  // namespace tevako::app
