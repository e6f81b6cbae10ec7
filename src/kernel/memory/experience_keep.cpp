// Keeping an experience as a memory row, or strengthening the stored row of
// the same way of working.
#include <fmt/format.h>

#include "core/text.h"
#include "kernel/memory/internal/scorer.h"
#include "kernel/memory/memory.h"
#include "kernel/memory/scope.h"
#include "kernel/memory/site.h"

namespace tevako::kernel::memory {

namespace {
// What a store error that reaches the caller says memory was doing.
constexpr std::string_view kKeeping = "keeping an experience";
}  // namespace

core::Status Memory::KeepExperience(const core::Context& ctx, Experience e) const {
  PrepareExperience(e);
  if (e.Empty()) return core::okStatus();
  memory::HeldStore store(open(kKeeping));
  if (!store.ok()) return store.error();
  TEVAKO_ASSIGN_OR_RETURN(std::vector<localfs::MemoryRow> rows, doing(kKeeping, store->ListMemories("experience")));

  std::string scope = extractScope(e.Trigger).scope;
  if (scope.empty()) scope = inferScope(e.Trigger + "\n" + e.Result);
  const std::string steps = encodeSteps(e);
  const std::string basis = encodeBasis(e.Basis);
  const std::string at = now();
  const std::string fingerprint = e.Fingerprint();

  for (const localfs::MemoryRow& stored : rows) {
    Experience old = decodeSteps(stored.Steps);
    if (old.Fingerprint() != fingerprint || !CapsEqual(e.Caps, old.Caps)) continue;
    localfs::MemoryRow row = stored;
    row.Success += 1;
    row.Stale = false;
    row.UsedAt = at;
    if (row.Scope.empty()) row.Scope = scope;
    if (!e.Result.empty()) row.Text = e.Result;
    row.Trigger = e.Trigger;
    row.Steps = steps;
    TEVAKO_RETURN_IF_ERROR(doing(kKeeping, store->UpdateMemory(row)));
    trace("记忆写入", fmt::format("经验#{} 能力+步骤命中强化成功 {} 次：{}", row.ID, row.Success, e.Brief()));
    return core::okStatus();
  }

  localfs::MemoryRow row;
  row.Kind = "experience";
  row.Text = e.Result;
  row.Trigger = e.Trigger;
  row.Steps = steps;
  row.Basis = basis;
  row.Success = 1;
  row.UsedAt = at;
  row.CreatedAt = at;
  row.Scope = scope;
  const std::string text = internal::rowText(row);
  internal::Scorer scorer(*this, ctx, *store, rows, {text}, false);
  std::tie(row.Vector, row.VecModel) = scorer.vectorFor(ctx, text);
  TEVAKO_ASSIGN_OR_RETURN(int64_t id, doing(kKeeping, store->AddMemory(row)));
  trace("记忆写入", fmt::format("新增 经验#{}：{}", id, e.Brief()));
  prune(*store);
  return core::okStatus();
}

}  // namespace tevako::kernel::memory
