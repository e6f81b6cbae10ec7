// The time-job tools of the schedule agent: create a time job, list the
// site's time jobs, stop one, delete one. A time job is an instruction in
// plain words that the application's scheduler hands to a detached agent
// run at its due times; these tools only read and change the rows of the
// site store's time-job table.
//
// Each call opens the site store and closes it before it returns; a failed
// call changes no row. Runs on the turn's thread; the Env may be null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "kernel/llm/tools.h"
#include "kernel/tool/env.h"
#include "localfs/rows.h"

namespace tevako::kernel::tool::work {

// createtimejob (name, instruction, schedule_type, then the optional
// interval_min, at_time, weekdays, month_day), listtimejobs (none),
// stoptimejob (id) and deletetimejob (id), with the texts the model reads;
// the parameter order is the order of the argument lists the bodies take.
// Built on first use, read-only afterwards.
const std::vector<llm::ToolSpec>& timeJobSpecs();

// Runs one time-job tool: the call's arguments in the row's parameter order
// (absent ones empty), the store of Env.Dir opened for the call ("没有站点
// 目录" for a null Env or a blank folder, OpenDir's error unchanged), then
// the tool; a name outside the four fails with "没有这项定时任务功能：<name>".
//
// createtimejob checks, in order: name, instruction and schedule_type not
// blank ("name、instruction、schedule_type 都不能为空"), interval_min and
// month_day integers whatever the type ("interval_min 不是整数",
// "month_day 不是整数"), then the schedule through localfs::NextRun from
// the current local time (Env.Now, else the system clock), whose refusal
// comes back unchanged. The row keeps name, instruction and type trimmed,
// at_time and weekdays as written, starts enabled with its next run and
// the creation minute, and the answer is "已创建定时任务 #<id>「<name>」，
// 下次执行：<next run>".
//
// stoptimejob and deletetimejob take a positive id (jobID) and fail with
// "没有定时任务 #<id>" when no job has it; otherwise "已停止定时任务 #<id>"
// or "已删除定时任务 #<id>". Store errors come back unchanged.
core::Result<std::string> TimeJobs(Env* e, const llm::ToolCall& call);

// The first argument, trimmed, as a job id: "没有任务编号" when missing or
// blank, "任务编号不是正整数" when it is not a decimal 64-bit integer above 0
// ("#3" and "3.0" are not).
core::Result<int64_t> jobID(const std::vector<std::string>& args);

// The integer at `pos`: 0 when the list is shorter or the text is blank
// after trimming, else the trimmed text read as a decimal 64-bit integer
// (an optional sign, digits, nothing else); any other text is an error
// (the callers word it).
core::Result<int64_t> optInt(const std::vector<std::string>& args, size_t pos);

// The schedule in words: "每天 <at>", "每周 <weekdays> <at>", "每月 <day> 日
// <at>", "每 <n> 分钟", or the schedule type itself for any other type. The
// stored texts are shown as stored.
std::string describeSchedule(const localfs::TimeJob& job);

}  // namespace tevako::kernel::tool::work
