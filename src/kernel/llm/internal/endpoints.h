// Settings of the model client: which hosts are public model services,
// where the self-hosted servers live, and the Gemini API's host. Shared by
// the chat, embedding and image code, and the one place to change them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "httpx/client.h"

namespace tevako::kernel::llm {
struct Remote;
}

namespace tevako::kernel::llm::internal {

// Public model API hosts, matched exactly or as a parent domain.
inline constexpr std::string_view kPublicModelHosts[] = {
    "openai.com",    "anthropic.com", "googleapis.com", "deepseek.com", "aliyuncs.com",
    "bigmodel.cn",   "volces.com",    "moonshot.cn",    "openrouter.ai",
};

// The address prefix of the self-hosted model servers (any host in the
// 10.0.0.0/8 private network), tested on the base URL's text.
inline constexpr std::string_view kSelfHostedPrefix = "://10.";

// A base URL containing this host speaks the Gemini forms of embeddings and
// image generation.
inline constexpr std::string_view kGeminiHost = "generativelanguage.googleapis.com";

// The base URL without trailing "/".
std::string baseOf(const Remote& r);

// One POST of `body` with `headers` through the endpoint's client (or a new
// one bounded by `timeout`), reading at most `limit` bytes of the reply
// (a longer body is cut there). Transport and context errors unchanged.
core::Result<httpx::Response> post(const Remote& r, const core::Context& ctx, const std::string& url,
                                   httpx::Headers headers, std::string body, std::chrono::seconds timeout,
                                   size_t limit);

}  // namespace tevako::kernel::llm::internal
