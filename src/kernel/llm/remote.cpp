/*
 * Sends a chat completion to a model endpoint and turns the reply into a Completion.
 * Remote::Complete checks the settings and the prompt size, builds the JSON body and posts it,
 * then reads the answer either through SSEFolder or into a buffer for fromBody. Both successful
 * paths end in Delivered, which merges the reasoning and recovers tool calls written as text. The
 * host and model name tests decide which extra switches go into the request and whether a stream
 * is asked for.
 */
#include "kernel/llm/remote.h"

#include "core/site_path.h"
#include "core/text.h"
#include "httpx/url.h"
#include "kernel/llm/internal/chat_wire.h"
#include "kernel/llm/internal/endpoints.h"
#include "kernel/llm/internal/image_files.h"
#include "kernel/llm/text_calls.h"
#include "kernel/llm/wire.h"
#include "kernel/llm/window.h"

namespace tevako::kernel::llm {

namespace {

using core::json::Json;
using core::json::OrderedJson;

// Applies when the Remote brings no HTTP client of its own.
constexpr std::chrono::seconds kChatTimeout{600};

using core::text::blank;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The switches that tell a local reasoning model not to think, and the
// pixel limits of a self-hosted vision model, reach servers that read them
// at the top level, under "chat_template_kwargs" or under "extra_body".
std::string requestBody(const Remote& r, std::vector<OrderedJson> wire, const std::vector<ToolSpec>& specs,
                        bool noTools, int estimate, bool local, bool pixelHints) {
  OrderedJson body = OrderedJson::object();
  body["model"] = r.Name;
  body["messages"] = std::move(wire);
  // When OutTokens gives zero or less, the field is left out and the endpoint's own limit applies.
  if (int out = r.OutTokens(estimate); out > 0) body["max_tokens"] = out;
  if (!specs.empty()) {
    body["tools"] = internal::toolPayload(specs);
    // The tools stay in the body even when calls are not wanted; "none" tells the model not to use
    // them.
    body["tool_choice"] = noTools ? "none" : "auto";
  }
  const OrderedJson noThinking{{"enable_thinking", false}};
  if (local) {
    body["enable_thinking"] = false;
    body["chat_template_kwargs"] = noThinking;
  }
  if (pixelHints) {
    body["max_pixels"] = kMaxImagePixels;
    body["min_pixels"] = kMinImagePixels;
  }
  if (pixelHints || local) {
    OrderedJson extra = OrderedJson::object();
    if (pixelHints) {
      extra["max_pixels"] = kMaxImagePixels;
      extra["min_pixels"] = kMinImagePixels;
      extra["mm_processor_kwargs"] = OrderedJson{{"max_pixels", kMaxImagePixels}, {"min_pixels", kMinImagePixels}};
    }
    if (local) {
      extra["enable_thinking"] = false;
      extra["chat_template_kwargs"] = noThinking;
    }
    body["extra_body"] = std::move(extra);
  }
  // Streaming is requested for local reasoning models alone, and Complete folds a stream only
  // under the same condition.
  if (local) body["stream"] = true;
  return core::json::write(body);
}

// A plain reply: {"choices":[{"message":{…}}, …]}.
core::Result<Completion> fromBody(std::string_view body, bool noTools) {
  TEVAKO_ASSIGN_OR_RETURN(OrderedJson j, core::json::parseOrdered(body));
  if (!j.is_object()) return core::Error(core::json::kErrWrongType, "JSON 值的类型不符：应为对象");
  auto choices = j.find("choices");
  if (choices == j.end() || choices->is_null()) return core::Error("模型没有返回内容");
  if (!choices->is_array()) return core::Error(core::json::kErrWrongType, "JSON 值的类型不符：字段 \"choices\" 应为数组");
  if (choices->empty()) return core::Error("模型没有返回内容");
  const OrderedJson& first = choices->front();
  if (!first.is_object() && !first.is_null()) {
    return core::Error(core::json::kErrWrongType, "JSON 值的类型不符：choices 的元素应为对象");
  }
  // A choice without a message (or a null one) is no reply at all: an empty
  // success would let the agent end its step with nothing.
  const OrderedJson* message = nullptr;
  if (first.is_object()) {
    if (auto m = first.find("message"); m != first.end() && !m->is_null()) message = &*m;
  }
  if (message == nullptr) return core::Error("模型没有返回内容");
  // The message is read as the values just parsed; its text is written for
  // Raw only.
  Completion out;
  // Raw is written from the ordered value, so it keeps the member order of the reply; the Json
  // copy below serves for lookup.
  out.Raw = core::json::write(*message);
  Json values(*message);
  TEVAKO_ASSIGN_OR_RETURN(internal::Assistant a, internal::parseAssistant(values));
  // This moves the values out, so it must come after parseAssistant has read them.
  for (auto it = values.begin(); it != values.end(); ++it) out.Members.emplace(it.key(), std::move(it.value()));
  out.Text = std::move(a.Text);
  out.Calls = std::move(a.Calls);
  return Delivered(std::move(out), a.Reasoning, noTools);
}

}  // namespace

namespace internal {

std::string baseOf(const Remote& r) {
  std::string base = r.BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

core::Result<httpx::Response> post(const Remote& r, const core::Context& ctx, const std::string& url,
                                   httpx::Headers headers, std::string body, std::chrono::seconds timeout,
                                   size_t limit) {
  // The timeout bounds a newly made client; a client supplied by the Remote keeps its own
  // settings.
  httpx::Client client = r.HTTP ? *r.HTTP : httpx::NewHTTPClient(timeout);
  httpx::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = std::move(headers);
  req.body = std::move(body);
  return client.Do(ctx, req, limit);
}

}  // namespace internal

// The order matters: reasoning is folded in first, since that step can change both text and calls,
// and the search for text calls runs on its result. BrokenCall is tested last, on the text that
// recovery leaves behind.
Completion Delivered(Completion reply, std::string_view reasoning, bool noTools) {
  auto [text, calls] = FoldReasoning(reply.Text, reasoning, std::move(reply.Calls));
  if (noTools) calls.clear();
  std::tie(reply.Text, reply.Calls) = RecoverTextToolCalls(text, std::move(calls));
  reply.BrokenCall = HasBrokenToolCall(reply.Text);
  return reply;
}

bool Remote::Ready() const { return !blank(Token) && !blank(BaseURL) && !blank(Name); }

std::string apiHost(std::string_view baseURL) {
  std::string text(core::text::trim(baseURL));
  if (text.empty()) return "";
  if (!contains(text, "://")) text = "http://" + text;
  auto u = httpx::parseUrl(text);
  if (!u.ok()) return "";
  return core::text::lowerAscii(u->host);
}

bool cloudAPI(std::string_view baseURL) {
  std::string host = apiHost(baseURL);
  if (host.empty()) return false;
  for (std::string_view h : internal::kPublicModelHosts) {
    if (host == h) return true;
    // The dot check keeps look-alike names out. "api.openai.com" matches "openai.com" because the
    // character before the suffix is a dot; "myopenai.com" has a "y" there and does not.
    if (host.size() > h.size() && host.compare(host.size() - h.size(), h.size(), h) == 0 &&
        host[host.size() - h.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool localQwenNoThinking(std::string_view baseURL, std::string_view model) {
  std::string base = core::text::lower(core::text::trim(baseURL));
  std::string name = core::text::lower(core::text::trim(model));
  bool reasoning = false;
  for (std::string_view w : {"qwen3", "qwen3_8", "qwq", "deepseek-r1", "deepseek-reasoner"}) {
    if (contains(name, w)) reasoning = true;
  }
  // A public host ends the test here, before the name rule below can answer true.
  if (!reasoning || cloudAPI(base)) return false;
  // These names count as local on any host that is not public; other reasoning models also need
  // one of the address marks below.
  if (contains(name, "qwen3.8") || contains(name, "qwen3_8")) return true;
  for (std::string_view a : {std::string_view("127.0.0.1"), std::string_view("localhost"),
                             std::string_view("192.168."), internal::kSelfHostedPrefix}) {
    if (contains(base, a)) return true;
  }
  return false;
}

bool IsLocalModel(std::string_view baseURL, std::string_view model) {
  // This also covers a base URL without a usable host, where a "qwen3.8" name alone is enough; the
  // test below needs a host.
  if (localQwenNoThinking(baseURL, model)) return true;
  return !apiHost(baseURL).empty() && !cloudAPI(baseURL);
}

Opener SiteOpener(std::string siteFolder) {
  // The lambda owns its copy of the folder, so the opener can outlive the caller's string.
  return [site = std::move(siteFolder)](std::string_view path) -> core::Result<std::string> {
    TEVAKO_ASSIGN_OR_RETURN(std::string abs, core::siteAbs(site, path));
    // One byte past the cap is enough to tell an image that is too large.
    return internal::readRegularFile(abs, kMaxImageBytes + 1);
  };
}

core::Result<Completion> Remote::Complete(const core::Context& ctx, const std::vector<agentfw::Message>& messages,
                                          const std::vector<ToolSpec>& specs, bool noTools) const {
  if (!Ready()) return core::Error("模型地址、名称或 token 不完整");
  // Pixel limits go to any vision endpoint that is not a public service, whether or not the
  // thinking switches apply.
  const bool pixelHints = Vision && !cloudAPI(BaseURL);
  std::vector<OrderedJson> wire = schemaToChatWithOptions(messages, Open, Vision, pixelHints);
  if (wire.empty()) return core::Error("没有要发给模型的内容");

  // An oversized prompt is refused before it costs a request.
  const int estimate = EstimateTokens(messages, specs);
  const int window = ContextWindow();
  // A window of zero or less turns the check off. Otherwise the estimate plus the reserve must
  // stay below the window; reaching it exactly is already refused.
  if (window > 0 && estimate + kAnswerReserve >= window) {
    return core::Error(ErrContextOverflow, std::string(ErrContextOverflow.text) + "：约 " + std::to_string(estimate) +
                                               " token，窗口 " + std::to_string(window));
  }
  const bool local = localQwenNoThinking(BaseURL, Name);
  std::string body = requestBody(*this, std::move(wire), specs, noTools, estimate, local, pixelHints);

  httpx::Client client = HTTP ? *HTTP : httpx::NewHTTPClient(kChatTimeout);
  httpx::Request req;
  req.method = "POST";
  req.url = internal::baseOf(*this) + "/chat/completions";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + Token}};
  req.body = std::move(body);

  // The reply is read as it arrives: a stream of deltas is folded on the
  // fly; anything else is kept up to the body limit.
  enum class Mode { kUndecided, kStream, kPlain } mode = Mode::kUndecided;
  internal::SSEFolder folder(Stream);
  std::string plain;
  auto decide = [&](const httpx::Response& head) {
    bool ok = head.status >= 200 && head.status <= 299;
    bool sse = contains(head.header("Content-Type"), "text/event-stream");
    // An error status is read as plain even if it is labelled an event stream, so that its body
    // reaches wrapModelHTTPError.
    mode = local && sse && ok ? Mode::kStream : Mode::kPlain;
  };
  httpx::BodySink sink = [&](const httpx::Response& head, std::string_view chunk) -> core::Result<bool> {
    // The status and headers are first seen with the first chunk, so the choice is made there and
    // kept for the rest of the body.
    if (mode == Mode::kUndecided) decide(head);
    if (mode == Mode::kStream) {
      TEVAKO_RETURN_IF_ERROR(folder.feed(chunk));
      // Returning false ends the reading once "[DONE]" has been seen.
      return !folder.done();
    }
    // plain never grows past the limit, so this cannot wrap. With 1048000 bytes held, room is 576:
    // a 1000-byte chunk is cut to 576 and reading stops, while a 576-byte chunk fits whole.
    size_t room = internal::kMaxReplyBytes - plain.size();
    if (chunk.size() > room) {
      // A longer body is cut here and then fails to decode.
      plain.append(chunk.substr(0, room));
      return false;
    }
    plain.append(chunk);
    return true;
  };
  TEVAKO_ASSIGN_OR_RETURN(httpx::Response resp, client.Stream(ctx, req, sink));
  // Without any body chunk the sink has not run, so the mode is still open and is settled from the
  // final response.
  if (mode == Mode::kUndecided) decide(resp);
  if (mode == Mode::kStream) {
    // finish must run even after "[DONE]", because it assembles the message and reports an error
    // event met on the way.
    TEVAKO_ASSIGN_OR_RETURN(internal::SSEFolder::Folded f, folder.finish());
    // An error event means the reply is not whole: worded like a refused
    // request, so an overflow named there is recognised as one.
    if (!f.Error.empty()) return internal::wrapModelHTTPError(resp.status, f.Error);
    return Delivered(Completion{std::move(f.Reply.Text), std::move(f.Reply.Calls), std::move(f.Raw), std::move(f.Members)},
                     f.Reply.Reasoning, noTools);
  }
  // Stream mode implies a 2xx status, so this check is needed for plain replies alone. It comes
  // before parsing because an error body need not have the shape of a completion.
  if (resp.status < 200 || resp.status > 299) return internal::wrapModelHTTPError(resp.status, plain);
  return fromBody(plain, noTools);
}

}  // namespace tevako::kernel::llm
