/*
 * Makes the memory handle and the image model for a turn from the runner's hooks. Both check that
 * the picked model is ready; without one, memory still returns a handle, with no embedder set, and
 * painter returns an empty pick. The handle's callbacks refer to the runner, which must outlive
 * it.
 */
#include <memory>
#include <string>
#include <utility>

#include "kernel/llm/embed.h"
#include "kernel/run/internal/turn.h"

namespace tevako::kernel::run::internal {
namespace {

constexpr std::string_view kMemoryTool = "记忆";

}  // namespace

memory::Memory memory(Runner& r) {
  memory::Memory m;
  m.Dir = r.Dir;
  auto trace = [&r](std::string_view title, std::string_view body) { note(r, title, body); };
  if (r.Hooks.PickVector) {
    llm::Remote vector = r.Hooks.PickVector();
    if (vector.Ready()) {
      // The handle borrows its embedder, so the runner keeps it; a handle
      // made earlier in the turn sees the same, re-picked model.
      r.vectorEmbedder.emplace(llm::Embedder{std::move(vector), trace});
      m.Embed = &*r.vectorEmbedder;
    }
  }
  m.Trace = trace;
  // Reports the start at once and returns a second callback, which the user of the handle calls to
  // report the end.
  m.Busy = [&r](int n) -> std::function<void()> {
    r.guard.Tool(kMemoryTool, "running", "正在整理记忆");
    return [&r, n] { r.guard.Tool(kMemoryTool, "done", "已整理 " + std::to_string(n) + " 条记忆"); };
  };
  m.Alert = [&r](std::string_view text) {
    r.guard.Tool(kMemoryTool, "failed", text);
    note(r, "记忆向量失败", text);
  };
  return m;
}

tool::PainterPick painter(const Runner& r) {
  if (!r.Hooks.PaintPick) return {};
  llm::Remote model = r.Hooks.PaintPick();
  if (!model.Ready()) return {};
  // The name is copied first because the model is moved from in the next statement.
  std::string name = model.Name;
  return tool::PainterPick{std::make_unique<llm::Remote>(std::move(model)), std::move(name)};
}

}  // namespace tevako::kernel::run::internal
