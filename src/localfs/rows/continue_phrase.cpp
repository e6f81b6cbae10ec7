// Whether a user message asks to go on with the open work, by the site's
// phrase lexicon.
#include <array>

#include "core/text.h"
#include "localfs/internal/open.h"
#include "localfs/internal/pool.h"
#include "localfs/store.h"

namespace tevako::localfs {

namespace {

// Sentence marks a user puts around a bare "go on" without changing it.
constexpr std::array<std::string_view, 9> kMarks = {"。", "！", "？", "!", "?", ".", "～", "~", "…"};

std::string_view stripMarks(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view m : kMarks) {
      if (s.starts_with(m)) s.remove_prefix(m.size()), again = true;
      if (s.ends_with(m)) s.remove_suffix(m.size()), again = true;
    }
  }
  return s;
}

// Releases the hold of an opened Store on every way out.
struct CloseOnExit {
  Store& store;
  ~CloseOnExit() { (void)store.Close(); }
};

}  // namespace

bool MatchContinue(std::string_view siteFolder, std::string_view message) {
  // White space is trimmed before the marks only: a blank left between a
  // phrase and its mark stays part of the message.
  const std::string_view msg = stripMarks(core::text::trim(message));
  if (core::text::trim(siteFolder).empty() || msg.empty()) return false;
  auto opened = internal::openFolder(std::string(siteFolder));
  if (!opened.ok()) return false;
  Store store = std::move(opened).value();
  CloseOnExit closer{store};
  // The open's hold keeps the connection in the pool until Close.
  internal::DbPtr db = store.DB ? internal::loadDB(store.Root) : nullptr;
  if (!db) return false;

  auto st = db->prepare(
      "SELECT phrase, match_type, max_runes FROM phrase_lexicon WHERE kind = 'continue'");
  if (!st.ok()) return false;
  const int64_t length = static_cast<int64_t>(core::text::count(msg));
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) return false;
    const std::string text = st->text(0);
    const std::string_view phrase = core::text::trim(text);
    if (phrase.empty()) continue;
    if (st->text(1) == "prefix") {
      const int64_t maxRunes = st->int64(2);
      if (msg.starts_with(phrase) && (maxRunes <= 0 || length <= maxRunes)) return true;
    } else if (msg == phrase) {
      return true;
    }
  }
}

}  // namespace tevako::localfs
