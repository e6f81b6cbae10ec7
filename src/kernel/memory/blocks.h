// The site portrait: a short text on the business, the audience and tone,
// the visual system, the technical baseline and further wishes, kept as
// the one block of kind "portrait" in the site's own "blocks.db".
//
// A Blocks handle owns one connection (serialized mode: usable from several
// threads). The chat runner and a time job may each hold a handle on the
// same file; they rely on SQLite's file locking, and a write that meets the
// other's lock waits up to the busy time-out like every other database of
// the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sqlite.h"

namespace tevako::kernel::memory {

inline constexpr std::string_view kBlockPortrait = "portrait";

// The refusal of a block of any kind but "portrait".
inline constexpr core::ErrorKind kErrBlockKind{"区块种类不允许"};

struct Block {
  std::string ID;
  std::string Kind;
  std::string Text;
  bool operator==(const Block&) const = default;
};

class Blocks {
 public:
  Blocks() = default;
  explicit Blocks(core::sqlite::Db db) : db_(std::move(db)) {}

  // Stores the block, replacing the kind and text of one with the same id
  // (one upsert). Any kind but exactly "portrait" is refused with
  // kErrBlockKind without touching the database; database errors, and use
  // of a closed handle, are returned.
  core::Status Put(const Block& block);
  // The block `id`; nullopt when there is none. Database errors are
  // returned.
  core::Result<std::optional<Block>> Get(std::string_view id);
  // Closes the database; a handle without one does nothing.
  core::Status Close();

 private:
  core::sqlite::Db db_;
};

// Opens "blocks.db" in the site folder, creating the folder (0755), the
// file and its table when missing. Any failure is returned, the database
// closed again.
core::Result<Blocks> OpenBlocks(std::string_view siteFolder);

// The five-line portrait template, each line a heading, "：" and a guide.
std::string_view PortraitTemplate();

struct Portrait {
  std::string Text;
  core::Status ReadError;  // the read's failure; Text is then the template
};
// The stored portrait, trimmed, when the block exists and is not blank;
// otherwise the template (with the read's error, if it failed). A null
// handle gives the template.
Portrait LoadPortrait(Blocks* blocks);

// How many of the template's five headings the portrait leaves unfilled:
// a heading is filled when the first line that (trimmed) begins with it
// has, after its first "：", a value that is neither blank nor the
// template's guide. From 0 to 5.
int EmptyKnownCount(std::string_view portrait);

}  // namespace tevako::kernel::memory
