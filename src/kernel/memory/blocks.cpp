#include "kernel/memory/blocks.h"

#include <array>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/text/strings.h"

namespace tevako::kernel::memory {

using namespace text;

namespace {

constexpr std::string_view kTemplate =
    "商业意图采集：提取品牌名称、所属行业、核心价值主张与主打产品列表。\n"
    "受众与语调设定：确定目标客户画像、文案沟通风格以及品牌内容风控违禁词库。\n"
    "视觉系统规范：锁定页面主题模式（亮/暗）、品牌色卡 (Hex)、UI 组件形态及全局 AI 生图风格约束。\n"
    "技术基准配置：全局通用 SEO 关键词及页眉页脚结构。\n"
    "客户其它补充需求：特别是行业信息";

constexpr std::string_view kColon = "：";

core::Error notOpen() { return core::Error("blocks.db 没有打开"); }

core::Error dbError(const core::Error& err, std::string_view doing) {
  return err.wrap(std::string(doing) + " blocks.db: ");
}

}  // namespace

std::string_view PortraitTemplate() { return kTemplate; }

core::Result<Blocks> OpenBlocks(std::string_view siteFolder) {
  const std::string folder(siteFolder);
  TEVAKO_RETURN_IF_ERROR(core::makeDirs(folder, core::kModeDir));
  // The journal mode stays SQLite's default; the busy time-out is the
  // program's usual one, so the chat runner's write does not fail at once
  // while a time job's handle writes the same file.
  core::sqlite::OpenOptions opts;
  opts.wal = false;
  auto db = core::sqlite::Db::open(core::path::join(folder, "blocks.db"), opts);
  if (!db.ok()) return dbError(db.error(), "opening");
  if (auto made = db->exec("CREATE TABLE IF NOT EXISTS blocks (id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
                           "text TEXT NOT NULL)");
      !made.ok()) {
    (void)db->close();
    return dbError(made.error(), "creating the table of");
  }
  return Blocks(std::move(db).value());
}

core::Status Blocks::Put(const Block& block) {
  if (block.Kind != kBlockPortrait) return core::Error(kErrBlockKind);
  if (!db_.isOpen()) return notOpen();
  auto done = db_.run(
      "INSERT INTO blocks (id, kind, text) VALUES (?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, text = excluded.text",
      block.ID, block.Kind, block.Text);
  if (!done.ok()) return dbError(done.error(), "writing");
  return {};
}

core::Result<std::optional<Block>> Blocks::Get(std::string_view id) {
  if (!db_.isOpen()) return notOpen();
  auto st = db_.prepare("SELECT id, kind, text FROM blocks WHERE id = ?");
  if (!st.ok()) return dbError(st.error(), "reading");
  if (auto b = st->bind(1, id); !b.ok()) return dbError(b.error(), "reading");
  auto row = st->step();
  if (!row.ok()) return dbError(row.error(), "reading");
  if (!*row) return std::optional<Block>();
  return std::optional<Block>(Block{st->text(0), st->text(1), st->text(2)});
}

core::Status Blocks::Close() { return db_.close(); }

Portrait LoadPortrait(Blocks* blocks) {
  Portrait out{std::string(kTemplate), {}};
  if (blocks == nullptr) return out;
  auto got = blocks->Get(kBlockPortrait);
  if (!got.ok()) {
    out.ReadError = std::move(got).error();
  } else if (*got && !core::text::trim((*got)->Text).empty()) {
    out.Text = std::string(core::text::trim((*got)->Text));
  }
  return out;
}

int EmptyKnownCount(std::string_view portrait) {
  const std::vector<std::string> lines = text::split(portrait, "\n");
  int unfilled = 0;
  for (const std::string& tmpl : text::split(kTemplate, "\n")) {
    const size_t colon = tmpl.find(kColon);
    const std::string_view heading = std::string_view(tmpl).substr(0, colon);
    const std::string_view guide = core::text::trim(std::string_view(tmpl).substr(colon + kColon.size()));
    bool filled = false;
    for (const std::string& line : lines) {
      if (!core::text::trim(line).starts_with(heading)) continue;
      const size_t at = line.find(kColon);
      if (at != std::string::npos) {
        const std::string_view value = core::text::trim(std::string_view(line).substr(at + kColon.size()));
        filled = !value.empty() && value != guide;
      }
      break;
    }
    unfilled += filled ? 0 : 1;
  }
  return unfilled;
}

}  // namespace tevako::kernel::memory
