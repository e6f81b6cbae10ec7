// Any bytes read as a work file must give a list within the reader's limits,
// and writing that list and reading it back must keep every item: the same
// ids, executors, statuses and tasks (line breaks made blanks), in the same
// order, and the revision.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.h"
#include "kernel/work/workfile.h"
#include "kernel/work/worktext.h"

namespace work = tevako::kernel::work;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The writer turns line breaks inside values into blanks; a carriage
// return inside a line of the input stays in the task it was read into.
std::string flat(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  work::WorkList first = work::ParseWorkMarkdown(text);
  check(first.Items.size() <= work::kMaxFileItems);
  check(first.WorkID.empty());
  for (const work::WorkItem& it : first.Items) {
    check(!it.What.empty());
    check(tevako::core::text::count(it.Progress) <= work::kProgressMax);
  }

  work::WorkList again = work::ParseWorkMarkdown(work::FormatWorkMarkdown(first));
  check(again.Version == first.Version);
  check(again.Items.size() == first.Items.size());
  for (size_t i = 0; i < first.Items.size(); ++i) {
    const work::WorkItem& a = first.Items[i];
    const work::WorkItem& b = again.Items[i];
    check(a.ID == b.ID && a.Who == b.Who && a.Status == b.Status && flat(a.What) == b.What);
  }
  return 0;
}
