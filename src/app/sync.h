// The pull sync's progress as the page sees it: one report per change,
// sent as the "sync" event and answered by SyncProgress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::app {

// One step of a step group.
struct TaskStep {
  std::string name;
  std::string status;  // "running", "pending", "done" or "failed"
  std::string detail;  // often empty

  bool operator==(const TaskStep&) const = default;
};

// One progress report of the pull sync.
struct SyncReport {
  std::string title;  // the step group: "页面同步", "物料同步" or "文档同步"
  std::vector<TaskStep> steps;
  bool done = false;       // the group has finished
  bool failed = false;     // the group stopped on an error
  bool cancelled = false;  // the pull was cancelled (or its site left)
  int64_t current = 0;     // items handled so far
  int64_t total = 0;       // items to handle; 0 when no total is given
  std::string label;       // the item handled last

  bool operator==(const SyncReport&) const = default;
};

// Every key always present, in the order above ("steps" an array, also
// when empty).
std::string toJson(const TaskStep& s);
std::string toJson(const SyncReport& r);

// The step groups and their steps.
inline constexpr std::string_view kSyncPages = "页面同步";
inline constexpr std::string_view kSyncMaterials = "物料同步";
inline constexpr std::string_view kSyncDocuments = "文档同步";
inline constexpr std::string_view kStepReadPages = "读取服务端页面";
inline constexpr std::string_view kStepDownloadPages = "下载页面正文";
inline constexpr std::string_view kStepAlignPages = "对齐本地网页";
inline constexpr std::string_view kStepReadMaterials = "读取服务端物料";
inline constexpr std::string_view kStepDownloadMaterials = "下载物料";
inline constexpr std::string_view kStepAlignMaterials = "对齐本地物料";
inline constexpr std::string_view kStepReadDocuments = "读取服务端文档";
inline constexpr std::string_view kStepDownloadDocuments = "下载文档";
inline constexpr std::string_view kStepAlignDocuments = "对齐本地文档";

// The refusals of a site move's start.
inline constexpr std::string_view kMoveNeedWebURL = "网址须以 http:// 或 https:// 开头";
inline constexpr std::string_view kMoveBadDepth = "采集深度只能是 1、2 或 3";

}  // namespace tevako::app
