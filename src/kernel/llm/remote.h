// One model endpoint and the chat completion it answers.
//
// Every model call that expects text or tool calls goes through
// Remote::Complete: one chat completion in the OpenAI wire style. There are
// no retries here; retrying, compacting history or switching models is the
// caller's business.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"
#include "core/context.h"
#include "core/error.h"
#include "httpx/client.h"
#include "kernel/llm/image_gen.h"
#include "kernel/llm/tools.h"
#include "kernel/llm/window.h"

namespace tevako::kernel::llm {

// Reads a file of the current site by its site-relative path: the bytes, or
// the error that kept it from being read.
using Opener = std::function<core::Result<std::string>(std::string_view path)>;

// What a chat completion returned.
struct Completion {
  std::string Text;
  std::vector<ToolCall> Calls;
  // The JSON text of the reply's assistant message (for a streamed reply,
  // the message assembled from the stream).
  std::string Raw;
  // The members of that message as values, read with the reply, so that
  // fields the endpoint added (such as "extra_content") travel back later
  // (AssistantMessage) without reading Raw again. Empty when Raw holds no
  // object.
  agentfw::Extra Members;
  // The text still holds a call marker from which no call could be read
  // (HasBrokenToolCall of Text).
  bool BrokenCall = false;
};

// A reply handed on the way Remote::Complete hands on every reply it reads:
// the calls written as text recovered (FoldReasoning with `reasoning`); then,
// since that cut stops at the first "<tool_call>" while a function tag
// written before it stays in the text, the cut text read for calls once
// more — added to the others, or, in a round without tools (`noTools`), in
// their place: a reply's own calls are dropped there. BrokenCall is set from
// the text handed on. Raw and Members are kept.
Completion Delivered(Completion reply, std::string_view reasoning, bool noTools);

// One model endpoint: a plain record passed by value, built by the shell
// from the model settings. A default value is simply not ready.
struct Remote : ImageGenerator {
  // Base URL of the OpenAI-style API (typically ending in a version folder);
  // "/chat/completions" is appended after trailing "/" are removed.
  std::string BaseURL;
  std::string Name;   // model name, sent as "model"
  std::string Token;  // API key, sent as a bearer token
  // The client for every call; when absent each call makes its own with the
  // time limit of the call's kind (600 s for a chat completion).
  std::optional<httpx::Client> HTTP;
  // Reads a file of the current site (images named in user messages); may
  // be absent. SiteOpener makes the one the shell sets.
  Opener Open;
  // The context window in tokens; 0 or less: derived from the model.
  int MaxContext = 0;
  // Receives each content fragment of a streamed reply as it arrives, on the
  // calling thread, before Complete returns; may be absent.
  std::function<void(std::string_view)> Stream;
  bool Vision = false;  // the model accepts images

  // Token, BaseURL and Name are all non-blank.
  bool Ready() const;

  // One chat completion of `messages` offering `specs` (may be empty); with
  // `noTools` the model must answer without calling tools while the tools
  // stay described. Nothing is sent when the endpoint is not ready ("模型地
  // 址、名称或 token 不完整"), when no message is left after conversion ("没有
  // 要发给模型的内容"), or when the estimate + 512 reaches the window (an
  // ErrContextOverflow error "上下文超过窗口：约 %d token，窗口 %d"). A status
  // outside 200–299 fails with "模型接口返回 %d：%s" (the body cut to 500
  // characters), and so does an error event inside a stream (with that
  // event), as ErrContextOverflow when the text names an overflow;
  // a reply without choices, or whose first choice has no message, fails
  // with "模型没有返回内容"; transport, cancellation and decoding errors come
  // unchanged. On failure nothing but the error is returned. The reply is
  // read once and handed on as Delivered says. Safe to call from several
  // threads at once.
  core::Result<Completion> Complete(const core::Context& ctx, const std::vector<agentfw::Message>& messages,
                                    const std::vector<ToolSpec>& specs, bool noTools) const;

  // The context window: MaxContext when positive; else 262144 for a local
  // reasoning model; else the built-in window of the name; else 65536.
  int ContextWindow() const;
  // The window − 768, at least 1024 (0 for a window of 0 or less).
  int PromptBudget() const;
  // The budget of one agent call: the window, capped at 65536 unless the
  // model is self-hosted, − 768, at least 1024.
  int RolePromptBudget() const;
  // The output allowance: window − estimate − 512, at least 256 (0 for a
  // window of 0 or less).
  int OutTokens(int estimate) const;

  // One image from a text prompt (see image_gen.h).
  core::Result<GeneratedImage> GenerateImage(const core::Context& ctx, std::string_view prompt) const override;
  // One image from a prompt guided by reference images: for an OpenAI-style
  // endpoint only the first reference is uploaded (to "/images/edits").
  core::Result<GeneratedImage> GenerateImageRefs(const core::Context& ctx, std::string_view prompt,
                                                 const std::vector<ImageRef>& refs) const;
};

// The model runs on the operator's own server: a local reasoning model
// (localQwenNoThinking), or any endpoint whose host is not a public model
// API host. A blank or unparsable base URL is not local.
bool IsLocalModel(std::string_view baseURL, std::string_view model);

// A reasoning model served locally that must be told not to think: the
// name names a Qwen3, QwQ or DeepSeek-R1 family model, the host is not a
// public model API host, and either the name contains "qwen3.8"/"qwen3_8"
// or the base URL is a loopback, 192.168.x or self-hosted-server address.
bool localQwenNoThinking(std::string_view baseURL, std::string_view model);

// The host of the base URL is one of the public model API hosts or lies
// under one of them.
bool cloudAPI(std::string_view baseURL);

// The lower-cased host of the trimmed base URL ("http://" assumed when it
// has no scheme), without port or brackets; "" for blank or unparsable text.
std::string apiHost(std::string_view baseURL);

// An opener over the site folder: paths are confined to the site exactly as
// the site store confines them (links followed, nothing outside the site),
// and only regular files are read.
Opener SiteOpener(std::string siteFolder);

}  // namespace tevako::kernel::llm
