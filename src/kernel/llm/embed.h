// Text embeddings for the long-term memory, route prediction and the
// capability search, from the endpoint of the memory-vector slot. Two wire
// forms: the OpenAI-style "/embeddings" call, and Gemini's
// "batchEmbedContents" when the base URL is the Gemini API.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kernel/llm/remote.h"

namespace tevako::kernel::llm {

// Texts longer than this many characters are cut (and end with "…").
inline constexpr size_t kMaxEmbedChars = 900;
// Gemini takes the texts in batches of this many.
inline constexpr size_t kGeminiEmbedBatch = 100;

using Vector = std::vector<float>;

// A plain record passed by value; holds no state between calls.
struct Embedder {
  // The endpoint: BaseURL, Name (the embedding model), Token and HTTP; the
  // other fields are not used. Without HTTP each call makes a client with a
  // 60-second time limit.
  llm::Remote Remote;
  // Receives one line at the end of every call that had texts and a ready
  // endpoint: "向量请求" with "<model> 共 <n> 条", or "向量请求失败" with
  // "<model>：<error>". May be absent.
  std::function<void(std::string_view title, std::string_view body)> Trace;

  // The embedding model's name as stored (not trimmed).
  std::string Name() const;

  // One vector per text, in input order. `query` marks search queries (only
  // the Gemini form sends it, as the task type). No texts: an empty list,
  // nothing sent. Fails with "向量模型地址、名称或 token 不完整" (nothing sent,
  // nothing traced), the transport or context error, "向量接口返回 %d：%s"
  // for a refusal, the decoding error, or "向量接口返回 %d 条，应为 %d 条";
  // a failure never yields a partial list (Gemini batches stop at the first
  // failure).
  core::Result<std::vector<Vector>> Embed(const core::Context& ctx, const std::vector<std::string>& texts,
                                          bool query) const;
};

}  // namespace tevako::kernel::llm
