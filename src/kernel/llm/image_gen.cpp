/*
 * Gets one picture from an image model over HTTP and decodes it from the JSON reply.
 * GenerateImageRefs picks the wire form from the base URL; geminiImage or openAIImage builds the
 * request, postJSON or postImageEdit sends it, judge reduces the response to a body or an error,
 * and the matching parse function extracts the image bytes. No state is kept between calls. Errors
 * travel back along the same path, and for a Gemini address they also decide whether a second
 * request is made. ImageRefsFromText stands apart: it sends nothing and turns chat text into
 * reference images.
 */
#include "kernel/llm/image_gen.h"

#include "core/encoding.h"
#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "httpx/url.h"
#include "kernel/llm/internal/endpoints.h"
#include "kernel/llm/internal/image_form.h"
#include "kernel/llm/internal/patterns.h"
#include "kernel/llm/remote.h"

namespace tevako::kernel::llm {

namespace {

using core::json::Json;

constexpr std::chrono::seconds kImageTimeout{180};
// Measured on the reply text, where Base64 spends 4 characters on 3 bytes, so 20 MiB leaves room
// for a picture of roughly 15 MiB.
constexpr size_t kMaxImageReply = 20 * 1024 * 1024;
// Compared with the decoded size; the Base64 text of a 4 MiB image is about 5.3 MiB long.
constexpr size_t kMaxRefBytes = 4 * 1024 * 1024;
constexpr size_t kMaxRefs = 3;

// Drops line feeds and carriage returns, and spaces too when `spaces` is set. Other characters
// stay, so a tab or stray symbol still reaches the Base64 decoder.
std::string withoutBreaks(std::string_view s, bool spaces) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n' || c == '\r' || (spaces && c == ' ')) continue;
    out += c;
  }
  return out;
}

// Standard Base64 as replies carry it (line breaks tolerated).
core::Result<std::string> decodeReplyBase64(std::string_view text) {
  return core::base64Decode(withoutBreaks(text, false), core::Base64::kStd);
}

// Both request forms take the type from here, so a blank MIME is labelled the same way in the
// Gemini JSON and in the multipart body.
std::string refMIME(const ImageRef& ref) {
  std::string mime(core::text::trim(ref.MIME));
  return mime.empty() ? "image/png" : mime;
}

// A refused request: "生图接口返回 %d：%s".
core::Result<std::string> judge(core::Result<httpx::Response> resp) {
  // A transport or context error passes through unchanged; the status is looked at only when there
  // is a response.
  if (!resp.ok()) return std::move(resp).error();
  if (resp->status < 200 || resp->status > 299) {
    return core::Error("生图接口返回 " + std::to_string(resp->status) + "：" +
                       core::text::cut(apiErrorText(resp->body), 300));
  }
  return std::move(resp->body);
}

core::Result<std::string> postJSON(const Remote& r, const core::Context& ctx, const std::string& url,
                                   const std::string& body) {
  // Checked before the request is made, so an incomplete endpoint costs no network traffic.
  if (!r.Ready()) return core::Error("模型地址、名称或 token 不完整");
  return judge(internal::post(r, ctx, url, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + r.Token}},
                              body, kImageTimeout, kMaxImageReply));
}

core::Result<std::string> postImageEdit(const Remote& r, const core::Context& ctx, const std::string& url,
                                        const std::string& model, std::string_view prompt, const ImageRef& ref) {
  if (!r.Ready()) return core::Error("模型地址、名称或 token 不完整");
  // The boundary must not occur inside the prompt or the raw image bytes, or the server would
  // split the body there. Sixteen random bytes, written as 32 hex digits, make such a clash
  // practically impossible.
  TEVAKO_ASSIGN_OR_RETURN(std::string nonce, core::randomBytes(16));
  std::string boundary;
  // The bytes are read as unsigned so that both shifts give an index from 0 to 15: 0xAF gives 'a'
  // and then 'f'. A negative char would index outside kHex.
  for (unsigned char c : nonce) {
    static constexpr char kHex[] = "0123456789abcdef";
    boundary += kHex[c >> 4];
    boundary += kHex[c & 15];
  }
  std::string body = internal::imageEditBody(boundary, model, prompt, ref);
  return judge(internal::post(
      r, ctx, url,
      {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Authorization", "Bearer " + r.Token}},
      std::move(body), kImageTimeout, kMaxImageReply));
}

core::Result<GeneratedImage> geminiImage(const Remote& r, const core::Context& ctx, std::string_view prompt,
                                         const std::vector<ImageRef>& refs) {
  // Trimmed because the name becomes a segment of the URL path, where stray blanks would be
  // escaped and name another model.
  std::string model(core::text::trim(r.Name));
  Json parts = Json::array();
  for (const ImageRef& ref : refs) {
    if (ref.Data.empty()) continue;
    parts.push_back(Json{{"inlineData", Json{{"mimeType", refMIME(ref)}, {"data", core::base64Encode(ref.Data)}}}});
  }
  parts.push_back(Json{{"text", prompt}});
  // Text is requested next to the image, so the reply may hold text parts as well;
  // parseGeminiImage passes over parts without inline data.
  core::json::OrderedJson body{
      {"contents", core::json::OrderedJson::array({core::json::OrderedJson{{"role", "user"}, {"parts", parts}}})},
      {"generationConfig", core::json::OrderedJson{{"responseModalities", {"TEXT", "IMAGE"}}}}};
  std::string url = internal::baseOf(r) + "/models/" + httpx::pathEscape(model) + ":generateContent";
  TEVAKO_ASSIGN_OR_RETURN(std::string reply, postJSON(r, ctx, url, core::json::write(body)));
  return parseGeminiImage(reply);
}

core::Result<GeneratedImage> openAIImage(const Remote& r, const core::Context& ctx, bool underOpenAI,
                                         std::string_view prompt, const std::vector<ImageRef>& refs) {
  std::string base = internal::baseOf(r) + (underOpenAI ? "/openai" : "");
  std::string reply;
  if (!refs.empty()) {
    // Edits take one image; further references are not sent.
    TEVAKO_ASSIGN_OR_RETURN(reply, postImageEdit(r, ctx, base + "/images/edits", r.Name, prompt, refs.front()));
  } else {
    // b64_json asks for the picture inside the reply. parseOpenAIImage reads just that field, so a
    // reply that carried a link instead would yield no image.
    core::json::OrderedJson body{{"model", r.Name}, {"prompt", prompt}, {"response_format", "b64_json"}, {"n", 1}};
    TEVAKO_ASSIGN_OR_RETURN(reply, postJSON(r, ctx, base + "/images/generations", core::json::write(body)));
  }
  return parseOpenAIImage(reply);
}

}  // namespace

namespace internal {

// Lays out the multipart body by hand. With boundary "ab" each part opens with "--ab", a blank
// line divides its headers from its value, and "--ab--" closes the body. The caller must put the
// same boundary in the Content-Type header.
std::string imageEditBody(std::string_view boundary, std::string_view model, std::string_view prompt,
                          const ImageRef& ref) {
  const std::string dash = "--" + std::string(boundary);
  std::string body;
  auto field = [&](std::string_view name, std::string_view value) {
    body += dash + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  };
  field("model", model);
  field("prompt", prompt);
  field("response_format", "b64_json");
  field("n", "1");
  const std::string mime = refMIME(ref);
  // This affects the file name alone; the part's Content-Type carries the MIME as refMIME gave it.
  const bool jpeg = mime.find("jpeg") != std::string::npos || mime.find("jpg") != std::string::npos;
  body += dash + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + (jpeg ? "ref.jpg" : "ref.png") +
          "\"\r\nContent-Type: " + mime + "\r\n\r\n";
  // Appended as a std::string with its own length, so zero bytes in the image survive.
  body += ref.Data;
  body += "\r\n" + dash + "--\r\n";
  return body;
}

}  // namespace internal

// Each shape test that fails falls through to the raw body. {"error":{"message":"quota"}} gives
// "quota", while {"error":"quota"} comes back as the whole JSON text.
std::string apiErrorText(std::string_view body) {
  auto j = core::json::parse(body);
  if (j.ok() && j->is_object()) {
    auto err = j->find("error");
    if (err != j->end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string() && !msg->get_ref<const std::string&>().empty()) {
        return msg->get<std::string>();
      }
    }
  }
  return std::string(body);
}

// Containers of an unexpected shape are stepped over, so an image in a later part or candidate is
// still found. Once a part has an inline data object, though, a failed field read or Base64 decode
// ends the search with that error.
core::Result<GeneratedImage> parseGeminiImage(std::string_view body) {
  TEVAKO_ASSIGN_OR_RETURN(Json j, core::json::parse(body));
  TEVAKO_ASSIGN_OR_RETURN(auto in, core::json::ObjectReader::of(j));
  const Json* candidates = in.find("candidates");
  if (candidates && candidates->is_array()) {
    for (const Json& c : *candidates) {
      if (!c.is_object()) continue;
      auto content = c.find("content");
      if (content == c.end() || !content->is_object()) continue;
      auto parts = content->find("parts");
      if (parts == content->end() || !parts->is_array()) continue;
      for (const Json& p : *parts) {
        if (!p.is_object()) continue;
        auto inline_ = p.find("inlineData");
        if (inline_ == p.end() || !inline_->is_object()) inline_ = p.find("inline_data");
        if (inline_ == p.end() || !inline_->is_object()) continue;
        std::string data, mime, mimeSnake;
        TEVAKO_ASSIGN_OR_RETURN(auto din, core::json::ObjectReader::of(*inline_));
        TEVAKO_RETURN_IF_ERROR(din.read("data", data));
        if (core::text::trim(data).empty()) continue;
        TEVAKO_RETURN_IF_ERROR(din.read("mimeType", mime));
        TEVAKO_RETURN_IF_ERROR(din.read("mime_type", mimeSnake));
        TEVAKO_ASSIGN_OR_RETURN(std::string bytes, decodeReplyBase64(data));
        // The camel-case type wins over the snake-case one, and PNG is assumed when both are
        // blank.
        std::string m(core::text::trim(mime));
        if (m.empty()) m = std::string(core::text::trim(mimeSnake));
        if (m.empty()) m = "image/png";
        return GeneratedImage{std::move(m), std::move(bytes)};
      }
    }
  }
  return core::Error("生图接口没有返回图片");
}

core::Result<GeneratedImage> parseOpenAIImage(std::string_view body) {
  TEVAKO_ASSIGN_OR_RETURN(Json j, core::json::parse(body));
  TEVAKO_ASSIGN_OR_RETURN(auto in, core::json::ObjectReader::of(j));
  const Json* data = in.find("data");
  // Tested in this order because front() on an empty array is not allowed.
  if (!data || !data->is_array() || data->empty() || !data->front().is_object()) {
    return core::Error("生图接口没有返回图片");
  }
  std::string b64;
  TEVAKO_ASSIGN_OR_RETURN(auto first, core::json::ObjectReader::of(data->front()));
  TEVAKO_RETURN_IF_ERROR(first.read("b64_json", b64));
  if (core::text::trim(b64).empty()) return core::Error("生图接口没有返回图片");
  TEVAKO_ASSIGN_OR_RETURN(std::string bytes, decodeReplyBase64(b64));
  return GeneratedImage{"image/png", std::move(bytes)};
}

std::vector<ImageRef> ImageRefsFromText(std::string_view text) {
  std::vector<ImageRef> out;
  for (const core::Match& m : core::findAll(internal::kDataURLPattern, text)) {
    // Tested against the images kept so far and before decoding, so once three are held the
    // remaining payloads are not decoded.
    if (out.size() >= kMaxRefs) break;
    std::string payload = withoutBreaks(m[2], true);
    if (payload.empty()) continue;
    auto bytes = core::base64Decode(payload, core::Base64::kStd);
    if (!bytes.ok() || bytes->empty() || bytes->size() > kMaxRefBytes) continue;
    out.push_back(ImageRef{std::string(m[1]), std::move(*bytes)});
  }
  return out;
}

core::Result<GeneratedImage> Remote::GenerateImage(const core::Context& ctx, std::string_view prompt) const {
  if (core::text::trim(prompt).empty()) return core::Error("没有画面描述");
  return GenerateImageRefs(ctx, prompt, {});
}

core::Result<GeneratedImage> Remote::GenerateImageRefs(const core::Context& ctx, std::string_view prompt,
                                                       const std::vector<ImageRef>& refs) const {
  std::string_view p = core::text::trim(prompt);
  if (p.empty()) return core::Error("没有画面描述");
  // The host is searched for anywhere in the address, so a path after it does not matter.
  if (BaseURL.find(internal::kGeminiHost) == std::string::npos) return openAIImage(*this, ctx, false, p, refs);
  auto gemini = geminiImage(*this, ctx, p, refs);
  // Success with empty bytes counts as no picture, so it leads to the second attempt just as an
  // error does.
  if (gemini.ok() && !gemini->Data.empty()) return gemini;
  // Some Gemini keys are only served through the endpoint's OpenAI-style paths.
  auto openai = openAIImage(*this, ctx, true, p, refs);
  if (openai.ok() && !openai->Data.empty()) return openai;
  // The first attempt's error takes precedence: if both fail, the caller sees the Gemini one. The
  // second error is reported only when Gemini answered without an error but with empty data.
  if (!gemini.ok()) return gemini.error();
  return openai.ok() ? core::Result<GeneratedImage>(core::Error("生图接口没有返回图片")) : openai.error();
}

}  // namespace tevako::kernel::llm
