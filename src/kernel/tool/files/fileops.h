// The file operations of the local workspace that change the site folder
// without writing a body the model composed: renamefile, deletefile and
// restorefile.
//
// Each works on the store the dispatcher opened and tagged for the call, so
// the operation ledger records the change and an undo can take it back. A
// successful operation marks stale the remembered experiences that mention
// the old path (rename, delete), records the changed path for the work
// item's proof of work and forgets this turn's browser reads. None of them
// runs the page checks of the write tools.
//
// The Env may be null: consent then passes and nothing is recorded. Runs on
// the turn's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"

namespace tevako::kernel::tool::files {

// Renames the file or folder at `path` (resolved by the dispatcher; `wrote`
// is the spelling the model used) to `name` in the same folder. Refused by
// the publish gate for the old and the new path ("禁止改名或移入网页目录"),
// with "没有这个文件，无法改名：<path>" when nothing is there, and with the
// store's errors unchanged. Success: "已将 <path> 改名为 <new path>", the
// new path being the one the store made (the name made safe).
core::Result<std::string> renameFile(Env* e, std::string_view path, std::string_view wrote, std::string_view name,
                                     const localfs::Store& store);

// Deletes the file or folder at `path` (resolved; `wrote` as above) after
// the operator's consent ("删除 <path>"). The knowledge documents under it
// are handed to the knowledge hook before the removal. Refused with
// "没有这个文件或目录，无法删除：<path>" when nothing is there, the consent's
// refusal unchanged, the store's errors unchanged, and
// "删除未成功，路径还在：<path>" when the path is still there afterwards.
// Success: "已删除 <path>".
core::Result<std::string> deleteFile(Env* e, std::string_view path, std::string_view wrote,
                                     const localfs::Store& store);

// Puts back an earlier content of the file at `path` (as the model wrote
// it): the version `version` of its stored versions (the newest when
// blank), else the oldest earlier content of the legacy snapshot table,
// else the newest chat message that holds the file. The content is written
// through the store like any write, so the current content is captured in
// the ledger first and the restore itself can be undone; the write guards
// of writefile do not apply. Refusals are advice texts (a blank path, a
// version that is not a positive whole number or not among the file's
// versions, no source at all); "读取 <path> 第 <n> 版失败：…" and
// "恢复 <path> 时写入失败：…" wrap the store's errors. Success:
// "已恢复 <path>（来源：<label>，共 <n> 字）".
core::Result<std::string> restoreFile(Env* e, std::string_view path, std::string_view version,
                                      const localfs::Store& store);

// A file content found in the chat history and the label naming its
// message.
struct ChatContent {
  std::string Content;
  std::string Label;  // "历史对话第 <id> 条（<time>）"
};

// The newest chat message from which extractFileContentFromChat gets a
// content of `path`; none when the history cannot be read, is empty or
// holds no such message.
std::optional<ChatContent> findFileInChatHistory(std::string_view path, const localfs::Store& store);

// The content of `path` written in a chat message body: after the first
// mention of the path (else of its base name), the first JSON string value
// of "content", "body" or "text" of at least 200 characters, unescaped;
// else the text right after the mention (at most 50000 bytes, never half a
// character) when it has at least 200 characters. None otherwise.
std::optional<std::string> extractFileContentFromChat(std::string_view body, std::string_view path);

}  // namespace tevako::kernel::tool::files
