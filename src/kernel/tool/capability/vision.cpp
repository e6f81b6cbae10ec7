/*
 * Answers a question about one picture by naming it to a vision model and tidying the reply.
 * RunRecognizeImage drives the rest in a fixed order: resolveImagePath settles which file may be
 * read, isBlankImage stops black frames before a model is asked, pickVisionRemote supplies the
 * client, and normalizeVisionReply compacts the answer. The user message carries the picture as a
 * path in its text, not as pixels. No state is kept between calls.
 */
#include "kernel/tool/capability/vision.h"

#include <stb/stb_image.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "advise/advise.h"
#include "agentfw/message.h"
#include "core/json.h"
#include "core/text.h"
#include "kernel/llm/screenshots.h"
#include "kernel/llm/wire.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::capability {

// Nothing here checks a reply against these keys: normalizeVisionReply passes on JSON of another
// shape, or plain prose, as it comes.
const char* const kVisionSystemPrompt =
    "你是图形识别助手。用户会给你一张界面截图和一个识别任务。\n"
    "你只能根据画面里真实可见的内容回答，禁止编造画面里没有的文字、按钮或数值。看不清就说看不清，不要猜。\n"
    "严格按下面的 JSON 结构回报，不要输出 JSON 以外的解释文字：\n"
    "{\n"
    "  \"scene\": \"一句话说明这是什么界面/场景\",\n"
    "  \"doing\": \"界面上正在进行的操作或状态（如加载中、弹窗等待确认、报错等）\",\n"
    "  \"elements\": [{\"label\":\"控件或区域名称\",\"value\":\"它当前的值或状态\",\"bbox_norm\":[x,y,w,h]}],\n"
    "  \"read_values\": {\"字段名\":\"从画面读到的具体值\"},\n"
    "  \"suggested_action\": \"基于画面建议的下一步操作（如点击哪个按钮、填什么）\",\n"
    "  \"confidence\": 0.0到1.0之间的把握程度,\n"
    "  \"raw\": \"对画面的简短客观描述，不超过80字\"\n"
    "}\n"
    "坐标 bbox_norm 用 0.0~1.0 归一化；读不到就留空数组或空对象，不要硬填。";

namespace {

namespace fs = std::filesystem;
using core::text::trim;

// stat follows symbolic links, so a link to a regular file counts as one; a folder, a missing file
// and an empty path do not.
bool regularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only PNG, JPEG and GIF are decoded; WebP, BMP and the rest never count
// as black.
bool decodableFile(const std::string& path) {
  // The "e" in the mode closes the file in child processes. When fopen fails the pointer is null
  // and unique_ptr does not call fclose.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!f) return false;
  char head[8] = {};
  const size_t n = std::fread(head, 1, sizeof head, f.get());
  // The view covers just the bytes read and substr clamps to it, so a file shorter than a
  // signature fails to match instead of reading past the end.
  const std::string_view b(head, n);
  return b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) || b.substr(0, 3) == "\xFF\xD8\xFF" ||
         b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a";
}

core::Error refusal(std::string_view problem, std::string_view fix) { return core::Error(advise::Text(problem, fix)); }

std::string arg(const llm::ToolCall& call, const char* name) {
  auto it = call.Args.find(name);
  return it == call.Args.end() ? std::string() : std::string(trim(it->second));
}

}  // namespace

ImageLookup resolveImagePath(const Env* e, std::string_view path) {
  ImageLookup out;
  const std::string given(path);
  const bool existsGiven = regularFile(given);
  // Accepted before the Env is looked at, so screenshots resolve even without a site folder.
  if (existsGiven && llm::ScreenshotFile(given)) {
    out.path = given;
    return out;
  }
  // Starts from the worst case and is cleared below once the site has the file; a caller can thus
  // tell "exists elsewhere" from "not found".
  out.outside = existsGiven;
  if (!e || trim(e->Dir).empty()) return out;
  auto opened = localfs::OpenDir(e->Dir);
  if (!opened.ok()) return out;
  localfs::Store store = std::move(*opened);
  // Closes the store on each return below. It is declared after the store and so destroyed before
  // it.
  struct Closer {
    localfs::Store& s;
    ~Closer() { (void)s.Close(); }
  } closer{store};

  if (existsGiven) {
    std::error_code ec;
    // A relative path is taken from the process's working folder here. If the file found there is
    // not in the site, the lookup below still tries the same name in the site: "img/a.png" may
    // exist in both places, and then the site's file wins.
    const fs::path absolute = fs::absolute(given, ec);
    if (auto inSite = store.abs(absolute.string()); !ec && inSite.ok() && regularFile(*inSite)) {
      out.outside = false;
      out.path = given;
      return out;
    }
  }
  std::string rel = given;
  if (rel.starts_with("./")) rel = rel.substr(2);
  const std::string resolved = store.Resolve(rel);
  if (resolved.empty()) return out;
  if (auto inSite = store.abs(resolved); inSite.ok() && regularFile(*inSite)) {
    out.outside = false;
    out.path = *inSite;
  }
  return out;
}

bool isBlankImage(const std::string& path) {
  if (!decodableFile(path)) return false;
  int w = 0, h = 0, comp = 0;
  // Reads the header alone, so the size is known before memory is spent on pixels.
  if (!stbi_info(path.c_str(), &w, &h, &comp) || w <= 0 || h <= 0) return false;
  // A small file that claims a huge picture is not decoded at all.
  if (static_cast<int64_t>(w) * h > llm::kMaxDecodePixels) return false;

  // Samples as 16-bit channels, alpha-premultiplied, so that a transparent
  // pixel counts as black like any other colour model reads it.
  const bool wide = stbi_is_16_bit(path.c_str()) != 0;
  // Four channels are requested whatever the file holds, which is why the index below steps by 4
  // and alpha is at offset 3. A failed decode gives null and counts as not blank.
  std::unique_ptr<void, void (*)(void*)> pixels(
      wide ? static_cast<void*>(stbi_load_16(path.c_str(), &w, &h, &comp, 4))
           : static_cast<void*>(stbi_load(path.c_str(), &w, &h, &comp, 4)),
      stbi_image_free);
  if (!pixels || w <= 0 || h <= 0) return false;
  auto channel = [&](int64_t at) -> uint64_t {
    if (wide) return static_cast<const uint16_t*>(pixels.get())[at];
    // Stretches 8 bits to the full 16-bit range: 255 × 257 is 65535, so one threshold serves both
    // depths.
    return static_cast<uint64_t>(static_cast<const uint8_t*>(pixels.get())[at]) * 0x101;
  };
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      // The centre of cell i of eight: for a width of 1920, i = 0 gives 120 and i = 7 gives 1800.
      // The factor is at most 15/16, so the index stays inside even a picture one pixel wide.
      const int64_t x = ((2 * i + 1) * static_cast<int64_t>(w)) / 16;
      const int64_t y = ((2 * j + 1) * static_cast<int64_t>(h)) / 16;
      const int64_t at = (y * w + x) * 4;
      const uint64_t a = channel(at + 3);
      const uint64_t r = channel(at) * a / 0xffff;
      const uint64_t g = channel(at + 1) * a / 0xffff;
      const uint64_t b = channel(at + 2) * a / 0xffff;
      // The weights add up to 1000 and the division by 256 returns to an 8-bit scale. Opaque grey
      // 16 is 4112 and gives 16, still black; grey 17 is 4369 and gives 17, which ends the search.
      if (((299 * r + 587 * g + 114 * b) / 1000) / 256 > 16) return false;
    }
  }
  return true;
}

// A missing hook and a model that is not ready both give an empty client, so the caller needs one
// Ready() test.
llm::Remote pickVisionRemote(const Env* e) {
  if (!e || !e->VisionPick) return {};
  llm::Remote r = e->VisionPick();
  if (!r.Ready()) return {};
  return r;
}

std::string buildVisionUserMessage(std::string_view task, std::string_view path) {
  std::string out = task.empty() ? std::string("请整体描述这张界面的内容。\n") : "识别任务：" + std::string(task) + "\n";
  return out + "图片路径：" + std::string(path);
}

std::string normalizeVisionReply(std::string_view reply) {
  std::string text(trim(reply));
  constexpr std::string_view kFence = "```";
  // Text before the first fence is dropped, so "Result:\n```json\n{}\n```" leaves "{}". The last
  // fence closes it, so backticks within the JSON survive; without a closing fence the rest is
  // kept to the end.
  if (size_t open = text.find(kFence); open != std::string::npos) {
    std::string rest = text.substr(open + kFence.size());
    // The fence's language word ends at the first line feed.
    if (size_t nl = rest.find('\n'); nl != std::string::npos) rest = rest.substr(nl + 1);
    if (size_t close = rest.rfind(kFence); close != std::string::npos) rest = rest.substr(0, close);
    text = std::string(trim(rest));
  }
  auto parsed = core::json::parse(text);
  // Prose is a valid answer as well, so a failed parse is no error.
  if (!parsed.ok()) return text;
  core::json::numbersAsDouble(*parsed);
  return core::json::write(*parsed);
}

core::Result<std::string> RunRecognizeImage(Env* e, const llm::ToolCall& call) {
  if (!e) return core::Error("没有执行环境");
  const std::string path = arg(call, "path");
  const std::string task = arg(call, "task");
  if (path.empty()) return refusal("recognizeimage 缺少 path", "把图片路径填进 path 再调用。");
  const ImageLookup found = resolveImagePath(e, path);
  // The two refusals need different advice: this file exists but may not be read, while the next
  // case found nothing.
  if (found.path.empty() && found.outside) {
    return refusal("图片不在站点目录或截图缓存里：" + path,
                   "只传站点内的相对路径，或工具结果里列出的截图路径。");
  }
  if (found.path.empty()) {
    return refusal("找不到图片 " + path,
                   "确认路径存在且是 png/jpg/gif/webp/bmp。工具结果里列出的图片路径要原样传进来，不要只写文件名。");
  }
  // Runs before a model is picked, so a black frame is reported as such even when no model is set
  // up.
  if (isBlankImage(found.path)) {
    return refusal("截图为纯黑画面（空显存缓冲）",
                   "窗口虽已激活但渲染管线未输出真实像素，常见于沙箱/无桌面会话环境。换有真实桌面的环境重跑，"
                   "或让用户手动提供截图内容。不要再对同一窗口反复抓屏重试。");
  }
  const llm::Remote model = pickVisionRemote(e);
  if (!model.Ready()) {
    return refusal("没有可用的看图模型", "在设置里添加一个勾了「看图」能力的模型并保存，再调用 recognizeimage。");
  }
  if (!model.Vision) {
    return refusal("选中的模型不具备多模态看图能力", "换一个勾了「看图」的模型，或在设置里给当前模型勾上看图。");
  }
  auto reply = model.Complete(ctx(e),
                              {agentfw::systemMessage(kVisionSystemPrompt),
                               agentfw::userMessage(buildVisionUserMessage(task, found.path))},
                              {}, false);
  if (!reply.ok()) return core::Error("图形识别失败：" + reply.error().message());
  if (trim(reply->Text).empty()) return core::Error("图形识别没有返回内容");
  return normalizeVisionReply(reply->Text);
}

}  // namespace tevako::kernel::tool::capability
