// The held-reads pause: a turn stopped by the model-call limit leaves the
// file texts it read in "logo/turn-pause.json" of the site, so that a
// "go on" in the next message does not spend its budget reading them
// again. Any other message, and every completed chat turn, throws the
// pause away. Time-job runners take no part.
//
// The file is one JSON object, site path (as the agent spelled it to the
// reading tool) → the whole text the tool returned; the texts together hold
// at most kPauseBudget characters. It is written atomically with mode 0644.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/run/runner.h"

namespace tevako::kernel::run::internal {

inline constexpr size_t kPauseBudget = 180000;

// The pause file of a site folder.
std::string pauseFile(std::string_view siteFolder);

// The prompt part of the held reads for the local and general executors:
// "" for none; else the header telling the agent not to read them again,
// then "\n已读 <path>：\n<text>\n" per entry.
std::string heldPrompt(const std::map<std::string, std::string>& held);

// At the start of a chat turn (nothing for a blank folder or a detached
// runner): a continue phrase of the site loads the pause into the tool
// environment's held reads (noted "断点续做"; no pause keeps what is held);
// any other text removes the pause and empties the held reads.
void applyContinue(Runner& r, std::string_view userText);

// At a stop on the model-call limit (nothing for a blank folder or a
// detached runner): the held reads with this turn's reads on top, each
// entry kept while the running total stays within kPauseBudget (an entry
// that would pass it is skipped, later ones are still tried), written as
// the pause ("断点留下已读"). Nothing kept: an existing pause stays. A write
// failure is noted "断点留下失败"; the stop goes on either way.
void saveReadPause(Runner& r);

// The pause of the site: none for a missing or unreadable file or one that
// is not a JSON object of text values.
std::optional<std::map<std::string, std::string>> loadReadPause(std::string_view siteFolder);

// Removes the pause of the site; nothing for a blank folder, failures
// (a missing file included) ignored.
void clearReadPause(std::string_view siteFolder);

}  // namespace tevako::kernel::run::internal
