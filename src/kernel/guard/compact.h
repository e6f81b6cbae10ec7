// History compaction: before every model call of an agent, bulk that the
// model no longer needs is replaced by short notes that say what was there
// and how to get it back — file texts read again or rewritten later, page
// outlines and line numbers made stale by a later write, and the bodies of
// write calls that already landed on disk.
//
// Compaction never drops a message and never changes the caller's list: it
// returns a new list in which every changed message is a fresh copy.
//
// It relies on how tools word their results: a failure begins "失败："; a
// failed write whose file was written anyway contains "文件已经落盘"; a call
// refused for a missing argument contains "缺少必填参数"; a successful
// "writefile" begins "已写入".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agentfw/message.h"

namespace tevako::kernel::guard {

// The history with, in order and at the same places:
// - a readfile result of 400 characters or more whose path was read again
//   or rewritten whole (a writefile that answered "已写入") later, replaced
//   by a note naming the path, its length and why it was left out;
// - a result of pagetree, findnode, readnode, readdom, readhtml, readlines
//   or findline whose file a later write changed (or that any later write
//   without a path, replaceall or undoturn may have changed) prefixed with
//   a warning that its node and line numbers may have moved;
// - the body ("content" or "html") of 400 characters or more of a
//   writefile, writedraft, savepage or replacenode call that has been
//   answered replaced by a note of its length with advice for the next
//   call, the arguments rewritten as a JSON object with sorted keys and no
//   "_saved". Failed calls keep their body, except replacenode; the latest
//   successful replacenode keeps its body.
std::vector<agentfw::Message> compactHistory(const std::vector<agentfw::Message>& messages);

// How a write tool's error texts name what must be sent again: " HTML"
// (with a leading blank) for a blank path or one ending in .html or .htm
// (any case), else "文件正文".
std::string BodyWord(std::string_view path);

}  // namespace tevako::kernel::guard
