// restorefile and the search of the chat history for a file's content.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "advise/advise.h"
#include "core/path.h"
#include "core/text.h"
#include "kernel/text/strings.h"
#include "kernel/tool/files/fileops.h"
#include "kernel/tool/proof.h"

namespace tevako::kernel::tool::files {

namespace {

using core::text::trim;

// A content taken from the chat history must be at least this long: a
// shorter text after a mention is a remark about the file, not the file.
constexpr size_t kChatContentMin = 200;
// The fallback's cut, in bytes.
constexpr size_t kChatFallbackMax = 50000;

struct Source {
  std::string Content;
  std::string Label;
};

// The version argument as the model wrote it: a decimal integer with an
// optional sign and nothing else (no blanks). None for anything else,
// including a number too large to hold.
std::optional<int64_t> wholeNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -n : n;
}

core::Result<Source> fromVersions(std::string_view path, std::string_view version,
                                  const std::vector<int64_t>& versions, const localfs::Store& store) {
  int64_t chosen = versions.front();
  if (!version.empty()) {
    std::optional<int64_t> n = wholeNumber(version);
    if (!n || *n < 1) {
      return core::Error(advise::Text(fmt::format("version 必须是正整数，收到「{}」", version),
                                      "留空表示恢复到最近一版；或填具体版本号（从 FileVersions 列表里选）。"));
    }
    if (std::find(versions.begin(), versions.end(), *n) == versions.end()) {
      return core::Error(advise::Text(
          fmt::format("{} 没有第 {} 版（现有版本：[{}]）", path, *n, fmt::join(versions, " ")),
          "从列出的版本号里选一个，或留空恢复最近一版。"));
    }
    chosen = *n;
  }
  auto content = store.ReadVersion(path, chosen);
  if (!content.ok()) {
    return core::Error(fmt::format("读取 {} 第 {} 版失败：{}", path, chosen, content.error().message()));
  }
  return Source{std::move(*content), fmt::format("版本库第 {} 版", chosen)};
}

// The value of a JSON string that starts at `from`: up to the next double
// quote that no backslash escapes. None when no such quote follows.
std::optional<std::string_view> quotedValue(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return s.substr(from, i - from);
    }
  }
  return std::nullopt;
}

std::string unescapeChatValue(std::string_view raw) {
  std::string v = text::replaceAll(raw, "\\\"", "\"");
  v = text::replaceAll(v, "\\\\", "\\");
  v = text::replaceAll(v, "\\n", "\n");
  return text::replaceAll(v, "\\t", "\t");
}

// At most `max` bytes of `s`, backed off to the start of a character so the
// cut never leaves half of one.
std::string_view cutBytes(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++back) --end;
  return s.substr(0, end);
}

}  // namespace

std::optional<std::string> extractFileContentFromChat(std::string_view body, std::string_view path) {
  if (body.empty() || path.empty()) return std::nullopt;
  size_t at = body.find(path);
  size_t mention = path.size();
  if (at == std::string_view::npos) {
    const std::string base = core::path::base(path);
    if (base.empty() || base == "." || base == "/") return std::nullopt;
    at = body.find(base);
    mention = base.size();
    if (at == std::string_view::npos) return std::nullopt;
  }
  const std::string_view rest = body.substr(at);
  for (std::string_view key : {"\"content\":", "\"body\":", "\"text\":"}) {
    const size_t k = rest.find(key);
    if (k == std::string_view::npos) continue;
    size_t start = k + key.size();
    if (start < rest.size() && rest[start] == '"') ++start;
    std::optional<std::string_view> raw = quotedValue(rest, start);
    if (!raw) continue;
    std::string value = unescapeChatValue(*raw);
    if (core::text::count(value) >= kChatContentMin) return value;
  }
  std::string_view tail = body.substr(at + mention);
  const size_t first = tail.find_first_not_of("\n\r \"',:[{");
  if (first == std::string_view::npos) return std::nullopt;
  tail = cutBytes(tail.substr(first), kChatFallbackMax);
  const size_t last = tail.find_last_not_of("\"\\}]");
  tail = last == std::string_view::npos ? std::string_view() : tail.substr(0, last + 1);
  if (core::text::count(tail) >= kChatContentMin) return std::string(tail);
  return std::nullopt;
}

std::optional<ChatContent> findFileInChatHistory(std::string_view path, const localfs::Store& store) {
  auto rows = store.ListChat();
  if (!rows.ok()) return std::nullopt;
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
    if (std::optional<std::string> content = extractFileContentFromChat(it->Body, path)) {
      return ChatContent{std::move(*content), fmt::format("历史对话第 {} 条（{}）", it->ID, it->At)};
    }
  }
  return std::nullopt;
}

core::Result<std::string> restoreFile(Env* e, std::string_view path, std::string_view version,
                                      const localfs::Store& store) {
  if (trim(path).empty()) {
    return core::Error(advise::Text("restorefile 缺少 path", "把要恢复的文件路径填进 path 再调用。"));
  }
  TEVAKO_ASSIGN_OR_RETURN(std::vector<int64_t> versions, store.FileVersions(path));
  Source source;
  if (!versions.empty()) {
    TEVAKO_ASSIGN_OR_RETURN(source, fromVersions(path, version, versions, store));
  } else if (auto snapshot = store.EarliestPreContent(path); snapshot.ok() && snapshot->has_value()) {
    source = Source{std::move(**snapshot), "快照表里的改动前原文"};
  } else if (std::optional<ChatContent> chat = findFileInChatHistory(path, store)) {
    source = Source{std::move(chat->Content), std::move(chat->Label)};
  } else {
    return core::Error(advise::Text(std::string(path) + " 没有任何历史版本、快照和对话记录",
                                    "该文件从未被修改过或所有记录已丢失，无法自动恢复。请手动重建或用 undoturn 撤销本轮。"));
  }
  // Written like any change of the turn: the ledger keeps what the file held
  // before, so a restore that picked the wrong source can itself be undone.
  if (core::Status written = store.Write(path, source.Content); !written.ok()) {
    return core::Error(fmt::format("恢复 {} 时写入失败：{}", path, written.error().message()));
  }
  noteLocalChange(e, {std::string(path)});
  return fmt::format("已恢复 {}（来源：{}，共 {} 字）", path, source.Label, core::text::count(source.Content));
}

}  // namespace tevako::kernel::tool::files
