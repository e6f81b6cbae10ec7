// Watching what reaches the disk: while a SyncProbe lives, every fsync and
// fdatasync made by this test program (the ledger's, SQLite's) is noted
// with the path of the file or folder it flushed, in call order.
#pragma once

#include <string>
#include <vector>

namespace tevako::ops::testing {

class SyncProbe {
 public:
  SyncProbe();
  ~SyncProbe();
  SyncProbe(const SyncProbe&) = delete;
  SyncProbe& operator=(const SyncProbe&) = delete;

  // The flushed paths so far, in order; a path flushed twice appears twice.
  std::vector<std::string> synced() const;
};

}  // namespace tevako::ops::testing
