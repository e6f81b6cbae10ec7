/*
 * Suspends a tool call by returning an error whose payload carries the details, and answers a
 * re-invoked call from the frame behind its ToolCallContext. The interrupt id links the two:
 * Interrupt creates or reuses it, and GetResumeContext looks up the resume text under it.
 */
#include "agentfw/interrupt.h"

#include <array>
#include <random>

#include <fmt/format.h>

#include "agentfw/internal/run_state.h"

namespace tevako::agentfw {
namespace {

// Interrupt ids only need to differ from each other; they are stored in the
// dialogue state and handed back verbatim, so 128 random bits are plenty.
std::string newInterruptId() {
  std::random_device rd;
  std::array<uint32_t, 4> words{};
  for (auto& w : words) w = rd();
  // Each word is padded to eight hex digits, so 0x1f becomes 0000001f and the id's length never
  // varies.
  return fmt::format("interrupt-{:08x}{:08x}{:08x}{:08x}", words[0], words[1], words[2], words[3]);
}

}  // namespace

core::Error Interrupt(const ToolCallContext& tc, core::json::Json info, core::json::Json state) {
  const internal::CallFrame& frame = internal::FrameAccess::frame(tc);
  internal::LeafInterrupt leaf;
  leaf.id = frame.previous ? frame.previous->id : newInterruptId();
  leaf.info = std::move(info);
  leaf.state = std::move(state);

  internal::InterruptSignal signal;
  // Copies the id and info, so it must come before leaf is moved into the signal.
  signal.contexts.push_back(InterruptContext{leaf.id, leaf.info, true});
  signal.leaf = std::move(leaf);
  return core::Error::withPayload(kErrInterrupt, kErrInterrupt.text, std::move(signal));
}

std::optional<core::json::Json> GetInterruptState(const ToolCallContext& tc) {
  const internal::CallFrame& frame = internal::FrameAccess::frame(tc);
  if (!frame.previous) return std::nullopt;
  return frame.previous->state;
}

ResumeContext GetResumeContext(const ToolCallContext& tc) {
  const internal::CallFrame& frame = internal::FrameAccess::frame(tc);
  ResumeContext out;
  if (!frame.previous || !frame.env.resumeData) return out;
  auto it = frame.env.resumeData->find(frame.previous->id);
  // Interrupted before, but not answered this time: GetInterruptState still returns the state
  // while isResumeTarget stays false.
  if (it == frame.env.resumeData->end()) return out;
  out.isResumeTarget = true;
  out.data = it->second;
  return out;
}

}  // namespace tevako::agentfw
