/*
 * Turns a conversation into the JSON messages of a chat request, with images carried inside user
 * messages as base64 data URLs. schemaToChatWithOptions walks the messages in order and hands each
 * user text, with the image paths that belong to it, to userContent. That loads each image through
 * readImage, checks it, and either attaches it or adds a note to the text for the model to read. A
 * bad image therefore costs only itself and does not fail the request.
 */
#include "kernel/llm/wire.h"

#include <set>

#include "core/encoding.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/llm/internal/image_files.h"
#include "kernel/llm/refs.h"

namespace tevako::kernel::llm {

namespace {

using core::json::OrderedJson;

constexpr std::string_view kNoVision = "\n（当前模型不具备多模态视觉能力，未附上图片画面。）";
// Added only when at least one image is attached. It tells the model to go by the numbered
// captions that userContent puts before each image, so the two must change together.
constexpr std::string_view kPartsInstruction =
    "\n画面按附件序号分开附在本条消息，每张图前有对应路径，请按序号看圈注，不要混在一起，不要说看不到。";

// Empty bytes mean that no source had any content. The opener's error is kept beside them so that
// userContent can tell an unreadable image from an empty one.
struct ImageBytes {
  std::string bytes;
  std::optional<core::Error> openerError;
};

// The bytes of an image named `path`, from the first source that has any:
// the site, then the screenshot folders — the path itself when it lies in
// one of them, else a file of the same base name there. Never a path that
// merely appears in a message: outside the site and the screenshot folders
// nothing is read.
ImageBytes readImage(const std::string& path, const Opener& opener) {
  ImageBytes out;
  if (opener) {
    auto r = opener(path);
    if (r.ok() && !r->empty()) {
      out.bytes = std::move(*r);
      return out;
    }
    // Not returned yet, because a screenshot folder may still hold the image.
    if (!r.ok()) out.openerError = r.error();
  }
  const std::vector<std::string> folders = internal::screenshotFolders();
  std::string base = core::path::base(path);
  // These base names stand for a folder or for nothing, so joining them to a screenshot folder
  // would not name a file in it.
  bool plainBase = !base.empty() && base != "." && base != ".." && base != "/";
  for (const std::string& folder : folders) {
    std::optional<std::string> found = internal::resolvedInside(folder, path);
    if (!found && plainBase) found = internal::resolvedInside(folder, core::path::join(folder, base));
    if (!found) continue;
    // One byte past the cap is enough to tell an image that is too large.
    auto r = internal::readRegularFile(*found, kMaxImageBytes + 1);
    if (r.ok() && !r->empty()) {
      out.bytes = std::move(*r);
      return out;
    }
  }
  return out;
}

std::string joinContent(const std::vector<agentfw::Message>& messages) {
  std::string all;
  for (const agentfw::Message& m : messages) {
    all += m.content;
    // The line feed keeps a path at the end of one message from running into the first word of the
    // next.
    all += '\n';
  }
  return all;
}

// "extra_content" is handed back as it was stored, on the message and on each call, and
// "tool_calls" is left out when there are none.
OrderedJson assistantWire(const agentfw::Message& m) {
  OrderedJson w{{"role", "assistant"}, {"content", m.content}};
  if (auto it = m.extra.find("extra_content"); it != m.extra.end()) w["extra_content"] = OrderedJson(it->second);
  if (!m.toolCalls.empty()) {
    OrderedJson calls = OrderedJson::array();
    for (const agentfw::ToolCall& c : m.toolCalls) {
      OrderedJson call{{"id", c.id},
                       {"type", "function"},
                       {"function", OrderedJson{{"name", c.name}, {"arguments", c.arguments}}}};
      if (auto it = c.extra.find("extra_content"); it != c.extra.end()) {
        call["extra_content"] = OrderedJson(it->second);
      }
      calls.push_back(std::move(call));
    }
    w["tool_calls"] = std::move(calls);
  }
  return w;
}

}  // namespace

// Catches a web page saved under an image name. Only the first 48 bytes after leading blanks are
// lower-cased, which covers the longest prefix without copying a whole image.
bool looksLikeHTMLBytes(std::string_view bytes) {
  std::string_view t = core::text::trim(bytes);
  if (t.size() <= 5) return false;
  std::string head = core::text::lowerAscii(t.substr(0, 48));
  for (std::string_view p : {"<!doctype", "<html", "<head", "<div"}) {
    if (head.compare(0, p.size(), p) == 0) return true;
  }
  return false;
}

// The result is a plain string unless an image is really attached; only then is it an array of
// parts. With no images given, the paths are collected from the text itself.
OrderedJson userContent(std::string_view text, const Opener& opener, const std::vector<std::string>& images,
                        bool vision, bool pixelHints) {
  std::vector<std::string> paths = images;
  if (paths.empty()) paths = CollectImageRels({std::string(text)});
  if (paths.empty()) return std::string(text);
  if (!vision) return std::string(text) + std::string(kNoVision);

  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> attached;  // caption path, data URL
  std::set<std::string, std::less<>> seen;
  for (const std::string& raw : paths) {
    std::string path(core::text::trim(raw));
    if (path.empty() || seen.count(path) || !ImagePath(path)) continue;
    seen.insert(path);
    // Counts attached images, not names, so an unreadable or repeated one uses up no place. The
    // first further image adds a single note and ends the loop, however many follow.
    if (attached.size() >= kMaxImagesPerMessage) {
      notes.push_back("还有图片未附上，一次最多 " + std::to_string(kMaxImagesPerMessage) + " 张");
      break;
    }
    ImageBytes img = readImage(path, opener);
    if (img.bytes.empty()) {
      notes.push_back(img.openerError ? "图片 " + path + " 读不到：" + img.openerError->message()
                                      : "图片 " + path + " 是空文件");
      continue;
    }
    if (looksLikeHTMLBytes(img.bytes)) {
      notes.push_back("图片 " + path + " 文件内容是网页不是图，请重新粘贴或导入");
      continue;
    }
    // readImage stops its folder reads one byte past the cap, so such an image still fails this
    // test; one of exactly the cap passes.
    if (img.bytes.size() > kMaxImageBytes) {
      notes.push_back("图片 " + path + " 超过 6MB，未附上");
      continue;
    }
    std::string mime = imageMIME(path);
    if (mime.empty()) continue;
    if (pixelHints) {
      std::string scaled = downscaleImageIfNeeded(img.bytes, kMaxImagePixels);
      // Changed bytes are the sign that the image was scaled, and the type taken from the path's
      // name no longer applies.
      if (scaled != img.bytes) {
        img.bytes = std::move(scaled);
        mime = "image/png";
      }
    }
    attached.emplace_back(path, "data:" + mime + ";base64," + core::base64Encode(img.bytes));
  }

  std::string body(text);
  if (!notes.empty()) {
    body += '\n';
    for (size_t i = 0; i < notes.size(); ++i) {
      if (i) body += '\n';
      body += notes[i];
    }
  }
  if (attached.empty()) return body;
  OrderedJson parts = OrderedJson::array();
  parts.push_back(OrderedJson{{"type", "text"}, {"text", body + std::string(kPartsInstruction)}});
  for (size_t i = 0; i < attached.size(); ++i) {
    // Each caption stands directly before its image, so two images give five parts: the body, then
    // caption and image twice.
    parts.push_back(OrderedJson{{"type", "text"}, {"text", "附件画面" + std::to_string(i + 1) + "：" + attached[i].first}});
    OrderedJson image{{"url", std::move(attached[i].second)}};
    if (pixelHints) {
      image["max_pixels"] = kMaxImagePixels;
      image["min_pixels"] = kMinImagePixels;
    }
    parts.push_back(OrderedJson{{"type", "image_url"}, {"image_url", std::move(image)}});
  }
  return parts;
}

std::vector<OrderedJson> schemaToChatWithOptions(const std::vector<agentfw::Message>& messages,
                                                 const Opener& opener, bool vision, bool pixelHints) {
  // Stays at messages.size() when there is no user message; conversation images are then not
  // collected at all.
  size_t lastUser = messages.size();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role == agentfw::Role::kUser) lastUser = i;
  }
  // Images named anywhere (the system prompt, replies, tool results) are
  // shown with the last user message.
  const std::vector<std::string> conversationImages =
      lastUser < messages.size() ? CollectImageRels({joinContent(messages)}) : std::vector<std::string>{};

  std::vector<OrderedJson> out;
  out.reserve(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const agentfw::Message& m = messages[i];
    switch (m.role) {
      case agentfw::Role::kSystem:
        // Blank system messages are dropped, so the result can be shorter than the input and its
        // indexes need not match.
        if (!core::text::trim(m.content).empty()) out.push_back(OrderedJson{{"role", "system"}, {"content", m.content}});
        break;
      case agentfw::Role::kUser: {
        // Earlier user messages keep the images they name themselves, so one named there can be
        // sent twice: in its own place and again with the last user message.
        const std::vector<std::string> own =
            i == lastUser ? conversationImages : CollectImageRels({m.content});
        out.push_back(OrderedJson{{"role", "user"}, {"content", userContent(m.content, opener, own, vision, pixelHints)}});
        break;
      }
      case agentfw::Role::kAssistant:
        out.push_back(assistantWire(m));
        break;
      case agentfw::Role::kTool:
        out.push_back(OrderedJson{{"role", "tool"}, {"tool_call_id", m.toolCallId}, {"content", m.content}});
        break;
    }
  }
  return out;
}

}  // namespace tevako::kernel::llm
