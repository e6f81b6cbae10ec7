#include "ops/internal/ledger_lock.h"

namespace tevako::ops::internal {

std::mutex& ledgerMutex() {
  // Never destroyed, so threads still recording while the program exits do
  // not lock a destroyed mutex.
  static std::mutex* const mu = new std::mutex;
  return *mu;
}

}  // namespace tevako::ops::internal
