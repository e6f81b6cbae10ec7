/*
 * Lets an agent create, list, stop and delete the timed jobs kept in the site's local store.
 * TimeJobs turns the named arguments into a list ordered by the tool's parameters, opens the store
 * for this one call and passes both to the handler for the name. Creating works out the next run
 * before storing, so a schedule that cannot be computed leaves no job behind. Stopping and
 * deleting share one path: read the id, check that the job exists, then change it.
 */
#include "kernel/tool/work/timejobs.h"

#include <charconv>
#include <optional>

#include <date/tz.h>
#include <fmt/format.h>

#include "core/clock.h"
#include "core/local_zone.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "localfs/errors.h"
#include "localfs/schedule.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::work {

namespace {

using core::text::trim;
using Args = std::vector<std::string>;

// A listed last result is cut to this many characters.
constexpr size_t kResultChars = 80;

// Falls back to the system clock when the Env is null or carries no clock of its own.
const core::Clock& clockOf(const Env* e) { return e && e->Now ? *e->Now : core::systemClock(); }

// Closes the call's store on every way out; a close error is dropped.
struct closeOnExit {
  // Points at the caller's store and does not own it. It must be declared after that store: locals
  // are destroyed in reverse order, so Close then runs while the store still exists.
  localfs::Store* store = nullptr;
  ~closeOnExit() {
    if (store) (void)store->Close();
  }
};

core::Result<localfs::Store> openStore(const Env* e) {
  if (!e || trim(e->Dir).empty()) return core::Error("没有站点目录");
  return localfs::OpenDir(e->Dir);
}

// A stop or delete of an id that names no job would change nothing, and
// the store says so by succeeding; the model must hear that the id is
// wrong rather than that the job is gone.
core::Status requireJob(const localfs::Store& store, int64_t id) {
  // Used only to learn whether the row exists; the value found is dropped. An error other than a
  // missing row is passed on, so a store failure is not reported as a wrong id.
  auto found = store.JobResume(id);
  if (found.ok()) return {};
  if (found.error().is(localfs::kErrNoRows)) return core::Error(fmt::format("没有定时任务 #{}", id));
  return found.error();
}

core::Result<std::string> createTimeJob(const Env* e, const localfs::Store& store, const Args& a) {
  // The positions follow the parameter order of createtimejob in timeJobSpecs: 0 name, 1
  // instruction, 2 type, 3 interval, 4 time, 5 weekdays, 6 day of the month. Reordering the
  // parameters there means changing the indexes here.
  const std::string name(trim(a[0]));
  const std::string instruction(trim(a[1]));
  const std::string type(trim(a[2]));
  if (name.empty() || instruction.empty() || type.empty()) {
    return core::Error("name、instruction、schedule_type 都不能为空");
  }
  // Both numbers are checked whatever the type, so that a wrong value is
  // never stored unseen beside a schedule that does not use it.
  auto interval = optInt(a, 3);
  if (!interval.ok()) return core::Error("interval_min 不是整数");
  auto monthDay = optInt(a, 6);
  if (!monthDay.ok()) return core::Error("month_day 不是整数");

  localfs::TimeJob job;
  job.ScheduleType = type;
  job.IntervalMin = *interval;
  job.AtTime = a[4];
  job.Weekdays = a[5];
  job.MonthDay = *monthDay;

  // One reading of the clock serves both the next run and the creation time, so the two cannot
  // disagree about when the job was made.
  const core::SysTime now = clockOf(e).now();
  const date::time_zone* zone = core::localTimeZone();
  if (!zone) return core::Error("读不到本地时区");
  // Runs before AddTimeJob so that an error from NextRun ends the call with nothing stored.
  TEVAKO_ASSIGN_OR_RETURN(std::string next, localfs::NextRun(localfs::ZonedTime(zone, now), job));

  job.Name = name;
  job.Instruction = instruction;
  job.Enabled = true;
  job.NextRunAt = next;
  job.CreatedAt = core::formatLocalMinute(now);
  TEVAKO_ASSIGN_OR_RETURN(int64_t id, store.AddTimeJob(job));
  return fmt::format("已创建定时任务 #{}「{}」，下次执行：{}", id, name, next);
}

core::Result<std::string> listTimeJobs(const localfs::Store& store) {
  TEVAKO_ASSIGN_OR_RETURN(std::vector<localfs::TimeJob> jobs, store.ListTimeJobs());
  if (jobs.empty()) return std::string("还没有定时任务");
  std::string out;
  for (const localfs::TimeJob& j : jobs) {
    out += fmt::format("#{} {} [{}]\n", j.ID, j.Name, j.Enabled ? "运行中" : "已停止");
    out += "  周期：" + describeSchedule(j);
    out += "\n  指令：" + j.Instruction;
    // A result without a run time cannot be placed in time, so it is shown
    // only with one.
    if (!trim(j.LastRunAt).empty()) {
      out += "\n  上次执行：" + j.LastRunAt;
      if (!trim(j.LastResult).empty()) out += "  结果：" + core::text::cut(j.LastResult, kResultChars);
    }
    out += "\n";
  }
  // Each job ends with a line feed; trimming removes the last one.
  return std::string(trim(out));
}

core::Result<std::string> setTimeJobStopped(const localfs::Store& store, const Args& a) {
  // The id is parsed and then checked against the store before the change, so the success text
  // below is given only for a job that was found.
  TEVAKO_ASSIGN_OR_RETURN(int64_t id, jobID(a));
  TEVAKO_RETURN_IF_ERROR(requireJob(store, id));
  TEVAKO_RETURN_IF_ERROR(store.SetTimeJobEnabled(id, false));
  return fmt::format("已停止定时任务 #{}", id);
}

core::Result<std::string> deleteTimeJob(const localfs::Store& store, const Args& a) {
  TEVAKO_ASSIGN_OR_RETURN(int64_t id, jobID(a));
  TEVAKO_RETURN_IF_ERROR(requireJob(store, id));
  TEVAKO_RETURN_IF_ERROR(store.DeleteTimeJob(id));
  return fmt::format("已删除定时任务 #{}", id);
}

// A decimal 64-bit integer: an optional sign, then digits only.
std::optional<int64_t> decimal(std::string_view s) {
  // from_chars takes a minus sign but no plus sign.
  if (s.starts_with('+')) s.remove_prefix(1);
  // The digits are checked apart from the sign, so "12a", "1.5" and a lone "-" are refused before
  // any conversion.
  const std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches what the digit check lets through: a number too large for 64 bits, such as
  // 99999999999999999999, sets an error code and gives no value.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

const std::vector<llm::ToolSpec>& timeJobSpecs() {
  // The parameter order is part of the contract with the handlers, since TimeJobs builds their
  // positional arguments from it.
  static const std::vector<llm::ToolSpec> specs = {
      {std::string(catalog::kCreateTimeJob),
       "创建一条定时任务。schedule_type 是 interval / daily / weekly / monthly 之一。interval 时填 interval_min（分钟）；"
       "daily/weekly/monthly 时填 at_time（HH:MM）；weekly 还要填 weekdays（逗号分隔的星期，1=周一…7=周日）；monthly 填 "
       "month_day（每月几号）。instruction 是到点时交给 AI 执行的指令原文",
       {{"name", "任务名称，不超过 20 字", false, ""},
        {"instruction", "到点时交给 AI 执行的指令，要能直接做，例如「汇总本周网站访问数据并生成报告」。不要写「提醒我看看」",
         false, ""},
        {"schedule_type", "interval / daily / weekly / monthly", false, ""},
        {"interval_min", "间隔分钟数，仅 interval 用", true, ""},
        {"at_time", "触发时刻 HH:MM，daily/weekly/monthly 用", true, ""},
        {"weekdays", "逗号分隔的星期 1-7，仅 weekly 用", true, ""},
        {"month_day", "每月几号，仅 monthly 用", true, ""}}},
      {std::string(catalog::kListTimeJobs), "列出当前站点已有的全部定时任务，含名称、周期、状态和上次执行结果", {}},
      {std::string(catalog::kStopTimeJob), "停用一条定时任务，不再到点执行。id 是 listtimejobs 给出的编号",
       {{"id", "任务编号", false, ""}}},
      {std::string(catalog::kDeleteTimeJob), "删除一条定时任务。id 是 listtimejobs 给出的编号",
       {{"id", "任务编号", false, ""}}},
  };
  return specs;
}

core::Result<std::string> TimeJobs(Env* e, const llm::ToolCall& call) {
  Args args;
  for (const llm::ToolSpec& spec : timeJobSpecs()) {
    if (spec.Name != call.Name) continue;
    for (const llm::ToolParam& p : spec.Params) {
      auto it = call.Args.find(p.Name);
      // An absent argument still takes its place as an empty text. For createtimejob the list
      // therefore has seven entries, and the handler can index it without a size check.
      args.push_back(it == call.Args.end() ? std::string() : it->second);
    }
  }

  // The store is opened before the name is matched, so without a site folder even an unknown name
  // gets the folder error.
  TEVAKO_ASSIGN_OR_RETURN(localfs::Store store, openStore(e));
  closeOnExit closer{&store};
  const std::string_view name = call.Name;
  if (name == catalog::kListTimeJobs) return listTimeJobs(store);
  if (name == catalog::kCreateTimeJob) return createTimeJob(e, store, args);
  if (name == catalog::kDeleteTimeJob) return deleteTimeJob(store, args);
  if (name == catalog::kStopTimeJob) return setTimeJobStopped(store, args);
  return core::Error(fmt::format("没有这项定时任务功能：{}", name));
}

core::Result<int64_t> jobID(const std::vector<std::string>& args) {
  const std::string_view text = args.empty() ? std::string_view() : trim(args[0]);
  if (text.empty()) return core::Error("没有任务编号");
  std::optional<int64_t> id = decimal(text);
  // Zero and negative numbers are refused along with text that is no number; "+12" is read as 12.
  if (!id || *id <= 0) return core::Error("任务编号不是正整数");
  return *id;
}

core::Result<int64_t> optInt(const std::vector<std::string>& args, size_t pos) {
  // A missing position and a blank text both give 0, so the caller cannot tell them from a written
  // "0".
  if (pos >= args.size()) return int64_t{0};
  const std::string_view text = trim(args[pos]);
  if (text.empty()) return int64_t{0};
  std::optional<int64_t> v = decimal(text);
  // createTimeJob replaces this text with one that names the argument at fault.
  if (!v) return core::Error(fmt::format("不是整数：{}", core::text::quote(text)));
  return *v;
}

std::string describeSchedule(const localfs::TimeJob& job) {
  const std::string& type = job.ScheduleType;
  if (type == "daily") return "每天 " + job.AtTime;
  // Weekdays are shown as stored, not as names: "1,3" at "09:00" reads "每周 1,3 09:00".
  if (type == "weekly") return "每周 " + job.Weekdays + " " + job.AtTime;
  if (type == "monthly") return fmt::format("每月 {} 日 {}", job.MonthDay, job.AtTime);
  if (type == "interval") return fmt::format("每 {} 分钟", job.IntervalMin);
  // A type not handled above is shown as it is, so a listing still says something about such a
  // job.
  return type;
}

}  // namespace tevako::kernel::tool::work
