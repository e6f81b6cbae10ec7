// What a child agent receives when a task is handed down to it: the user's
// own words, the files, images, snippets and page nodes the user attached
// or cited (with their local paths), the previous reply or scheme, and the
// work item's task record — in a dispatch JSON record, or as a block added
// to a plain request for whatever it lacks.
//
// Nothing here reports an error: an unreadable site store leaves cited
// paths unchecked, references whose file does not exist are dropped, and
// arguments that are not JSON are a plain request. Each check of a path
// opens and closes the site store on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevako::kernel::dialogue {

// The heading of the block EnsureCarry adds to a request.
inline constexpr std::string_view kCarryHeading = "----程序补全的交接（不得丢弃）----";

// The dispatch record, keys in this order: "task" (the task as JSON, left
// out when there is none), "user" (the user's text with references
// clarified), "paths" (cited local paths, one per line), "attachments"
// (attachment lines), "previous", "note" (the request or instruction), all
// but "task" always written.
std::string DispatchJSON(std::string_view note, std::string_view user, std::string_view previousUser,
                         std::string_view previous, std::string_view siteFolder, std::string_view task);
// New arguments for a child agent tool call: {"request": DispatchJSON(...)}
// with the call's "request" text as the note (or the whole arguments when
// they are not a JSON object) and the given task, or else the call's own
// "task". Other keys of the call are not kept.
std::string InjectDispatch(std::string_view arguments, std::string_view user, std::string_view previousUser,
                           std::string_view previous, std::string_view siteFolder, std::string_view task);
// The request with the task record set: a dispatch record has its task
// replaced; any other text becomes the note of a new record. A blank task
// leaves the request as it is.
std::string AttachTask(std::string_view request, std::string_view task);
// The trimmed request followed by kCarryHeading and the parts it lacks —
// "# 附件", "# 引用路径", "# 用户输入", "# 上一层结果" — each only when its
// text is not "无" or empty and does not occur in the request; the request
// alone when it lacks nothing.
std::string EnsureCarry(std::string_view request, std::string_view user, std::string_view previousUser,
                        std::string_view previous, std::string_view siteFolder);

// One line per attachment of the user's text (or, when it has none, of the
// previous user text): "引用片段 name", "用户指定的 DOM 节点 name 页面 page",
// or "图片|文件 name 本地路径 path" for a file that exists in the site
// (others are left out); "无" when nothing is left. With a blank site
// folder, the attachment table of the text instead.
std::string AttachmentCarry(std::string_view siteFolder, std::string_view user, std::string_view previousUser);
// The local paths the two texts cite — images found in them, then the
// paths of their file references — that exist in the site, one per line,
// each once; "无" when none.
std::string CitedCarry(std::string_view siteFolder, std::string_view user, std::string_view previousUser);
// The site path a reference means: the decoded path, or the image of that
// name that the site holds elsewhere; "" when neither exists. A blank site
// folder, or one that cannot be opened, gives the decoded path unchecked.
std::string liveRel(std::string_view siteFolder, std::string_view path);

// The entries trimmed, blanks and repeats dropped, first order kept.
std::vector<std::string> unique(const std::vector<std::string>& list);
// The carry is not blank, not "无", and not contained in the request.
bool carryMissing(std::string_view request, std::string_view carry);
// The task as compact JSON: the text itself when it is JSON, else the text
// as a JSON string; nullopt for a blank task.
std::optional<std::string> taskRaw(std::string_view task);

}  // namespace tevako::kernel::dialogue
