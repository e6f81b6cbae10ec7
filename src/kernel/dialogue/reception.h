// The reception agent's input for one chat turn, assembled from the user's
// text and the site's dialogue state, and the reading of the last chat
// rounds that it and the topic-shift test share.
//
// Nothing here reports an error: an unreadable site store or a chat row
// that does not decode reads as a missing round, and an empty part of the
// state shows as "无".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/dialogue/state.h"

namespace tevako::kernel::dialogue {

// One exchange of the chat.
struct Round {
  std::string user;
  std::string reply;
  bool operator==(const Round&) const = default;
};

// The query, sections "# <title>\n<body>" joined by line breaks, a blank
// body reading "无": 限制 (only with NoPublish or DraftOnly), 用户输入 (the
// text with its references clarified), 附件, 最近对话 (one round after a
// topic shift, replies cut to 300; else three rounds, replies cut to 2000),
// 历史摘要, 上一轮接手, 待回答的问题, 附件文档 (only with documents
// attached), 相关事实 (only with facts), 上一轮做法 (only with a pending
// experience that has steps), 待确认方案 (only with a pending plan), 待办
// (only with a live work list) and 立刻处理. Reads the chat rows and the
// live work list of the site.
std::string ReceptionQuery(std::string_view siteFolder, std::string_view text, std::string_view facts,
                           bool shifted, const State& state);

// The instruction to read the documents attached to the text (references
// that are neither snippets, page nodes nor images), one line per document
// "name（path）"; "" when there are none.
std::string textAttachHint(std::string_view text);

// The highest chat row id of the site; 0 for a blank folder and on any
// failure.
int64_t LatestChatID(std::string_view siteFolder);

// The last `n` rounds after the state's topic cut, from the 2n + 2 newest
// chat rows: a "user" row starts a round, the next other row gives its
// reply (later ones and replies before any user row are ignored); rows
// whose body is not JSON are skipped. Without any round, the state's last
// user text and reply when either is not blank.
std::vector<Round> loadRounds(std::string_view siteFolder, int n, const State& state);
// Two lines per round, "用户：" + the user text with plain references and
// "回复：" + the reply cut to `limit` characters with "…"; joined by line
// breaks.
std::string formatRounds(const std::vector<Round>& rounds, size_t limit);
// formatRounds(loadRounds(siteFolder, n, state), 2000).
std::string RecentRounds(std::string_view siteFolder, int n, const State& state);

}  // namespace tevako::kernel::dialogue
