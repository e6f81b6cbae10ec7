#pragma once

#include "localfs/store.h"

namespace tevako::app {

// Closes a store opened by an operation when the operation's scope ends, on
// every path: each bound method opens the site store for itself, and a store
// left open would keep its database handles past the call.
struct StoreCloser {
  localfs::Store& store;
  ~StoreCloser() { (void)store.Close(); }
};

}  // namespace tevako::app
