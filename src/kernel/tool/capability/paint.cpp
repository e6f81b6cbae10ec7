#include "kernel/tool/capability/paint.h"

#include <sys/stat.h>

#include <optional>

#include "core/confine.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/catalog/catalog.h"
#include "kernel/llm/refs.h"
#include "kernel/text/strings.h"
#include "kernel/llm/remote.h"
#include "kernel/llm/screenshots.h"
#include "kernel/tool/files/paint.h"
#include "kernel/tool/paint_gen.h"
#include "localfs/paths.h"

namespace tevako::kernel::tool::capability {

namespace {

using core::text::trim;

// Largest reference image, in bytes.
constexpr size_t kRefBytes = 4 * 1024 * 1024;

std::string arg(const llm::ToolCall& call, const char* name) {
  auto it = call.Args.find(name);
  return it == call.Args.end() ? std::string() : std::string(trim(it->second));
}

// The file a mentioned image path names, read only from inside the site or
// the screenshot folders: a path the model or the user wrote must not pull
// an arbitrary file of the machine into a model request.
std::optional<std::string> refFile(const std::string& dir, const std::string& path) {
  if (auto shot = llm::ScreenshotFile(path)) return shot;
  auto inSite = core::confine(dir, path);
  if (!inSite.ok()) return std::nullopt;
  return *inSite;
}

// The file's bytes when it is a regular file of 1 byte to 4 MiB.
std::optional<std::string> refBytes(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size <= 0 || static_cast<size_t>(st.st_size) > kRefBytes) return std::nullopt;
  auto data = core::readFile(file);
  if (!data.ok() || data->empty() || data->size() > kRefBytes) return std::nullopt;
  return *data;
}

// paintfile's body, shared with generateimage on a page path.
core::Result<std::string> paintOneFile(Env* e, const localfs::Store& store, const std::string& path) {
  std::string report = files::paintFile(e, path, store);
  if (report.empty()) return std::string("没有需要补的占位。");
  return report;
}

}  // namespace

std::vector<std::string> PaintNameList(const Env* e) {
  if (!e || !e->PaintNames) return {};
  return e->PaintNames();
}

std::string paintMIME(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : core::text::lowerAscii(base.substr(dot));
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  return "image/png";
}

std::vector<llm::ImageRef> paintRefs(const Env* e, std::string_view prompt) {
  const std::string user = e ? e->User : std::string();
  // Each text on its own: base64 may run across line breaks, so a data URL
  // that ends the user's message would swallow the prompt's first line and
  // no longer decode.
  std::vector<llm::ImageRef> refs = llm::ImageRefsFromText(user);
  for (llm::ImageRef& r : llm::ImageRefsFromText(prompt)) refs.push_back(std::move(r));
  if (e && !trim(e->Dir).empty()) {
    for (const std::string& rel : llm::CollectImageRels({user, std::string(prompt)})) {
      if (refs.size() >= kPaintRefs) break;
      std::optional<std::string> file = refFile(e->Dir, rel);
      if (!file) continue;
      if (std::optional<std::string> data = refBytes(*file)) refs.push_back({paintMIME(rel), std::move(*data)});
    }
  }
  if (refs.size() > kPaintRefs) refs.resize(kPaintRefs);
  return refs;
}

core::Result<llm::GeneratedImage> generatePaint(Env* e, const llm::ImageGenerator& gen, std::string_view prompt) {
  const core::Context c = ctx(e);
  std::vector<llm::ImageRef> refs = paintRefs(e, prompt);
  if (!refs.empty()) {
    if (const auto* remote = dynamic_cast<const llm::Remote*>(&gen)) return remote->GenerateImageRefs(c, prompt, refs);
  }
  return gen.GenerateImage(c, prompt);
}

core::Result<std::string> savePaintImage(Env* e, std::string_view prompt, std::string_view path,
                                         const localfs::Store& store) {
  std::string target(trim(path));
  // The program's own folders and files (ledger, database, page meta) are
  // never overwritten with a picture, by their spelling or through a link.
  if (!target.empty()) {
    bool program = localfs::ProgramPath(core::path::clean(localfs::DecodeRel(target)));
    if (auto site = store.site(target); site.ok()) program = program || localfs::ProgramPath(site->rel());
    if (program) return core::Error("生图不能写到程序自用的目录或文件：" + target);
  }
  PainterPick pick = paintGen(e);
  if (!pick.Gen) return core::Error("没有可用的生图模型");
  core::Result<llm::GeneratedImage> image = generatePaint(e, *pick.Gen, prompt);
  // An empty picture would be written as a broken file; it is a failure.
  if (image.ok() && image->Data.empty()) image = core::Error("生图接口没有返回图片");
  if (!image.ok()) {
    trace(e, "生图失败", pick.Model + "\n" + std::string(prompt) + "\n" + image.error().message());
    if (files::paintServiceDown(&image.error())) markPaintDown(e);
    return image.error();
  }
  if (target.empty()) target = "物料/图片/" + files::imageFileName("", trim(prompt), files::extOfMIME(image->MIME));
  if (core::Status st = store.Write(target, image->Data); !st.ok()) {
    trace(e, "生图失败", target + "\n" + st.error().message());
    return st.error();
  }
  trace(e, "生图", std::string(prompt) + "\n已写入 " + target);
  if (target.starts_with("物料/图片/")) return "/static/" + core::path::base(target);
  return target;
}

std::string paintPending(Env* e, const localfs::Store& store) {
  std::vector<std::string> pages;
  // A missing folder or an unreadable entry ends the walk with what was found.
  (void)store.ListFiles("网页", pages);
  std::vector<std::string> lines;
  int handled = 0;
  for (const std::string& rel : pages) {
    if (!core::text::lowerAscii(core::path::base(rel)).ends_with(".html")) continue;
    auto file = store.Read(rel);
    if (!file.ok() || files::countPendingImages(file->Content) == 0) continue;
    if (handled >= kPaintPendingPages) {
      lines.push_back("还有页面带占位，下一轮再补");
      break;
    }
    ++handled;
    std::string report = files::paintFile(e, rel, store);
    lines.push_back(rel + "：" + (report.empty() ? std::string("没有补上") : report));
  }
  return text::join(lines, "\n");
}

core::Result<std::string> Paint(Env* e, const llm::ToolCall& call) {
  const std::string path = arg(call, "path");
  const std::string prompt = arg(call, "prompt");
  const std::string& fn = call.Name;
  if (fn == catalog::kListPaintModels) {
    std::vector<std::string> names = PaintNameList(e);
    if (names.empty()) return std::string("没有可用的生图模型。请在配置里添加或打开带出图能力的模型。");
    return "可用生图模型：" + text::join(names, "、");
  }
  if (fn != catalog::kPaintFile && fn != catalog::kPaintPending && fn != catalog::kGenerateImage) {
    return core::Error("配图没有这个函数");
  }
  if (fn == catalog::kPaintFile && path.empty()) return core::Error("没有文件路径");
  if (fn == catalog::kGenerateImage && prompt.empty()) return core::Error("没有画面描述");

  auto opened = localfs::OpenDir(e ? e->Dir : std::string());
  if (!opened.ok()) return opened.error();
  localfs::Store store = std::move(*opened);
  struct Closer {
    localfs::Store& s;
    ~Closer() { (void)s.Close(); }
  } closer{store};

  if (fn == catalog::kPaintFile) return paintOneFile(e, store, path);
  if (fn == catalog::kPaintPending) {
    std::string report = paintPending(e, store);
    if (report.empty()) return std::string("网页目录里没有未处理的配图占位。");
    return report;
  }
  // A page path means its placeholders, not one picture.
  if (core::text::lowerAscii(path).ends_with(".html")) return paintOneFile(e, store, path);
  TEVAKO_ASSIGN_OR_RETURN(std::string address, savePaintImage(e, prompt, path, store));
  return "已生图，页面地址 " + address;
}

}  // namespace tevako::kernel::tool::capability
