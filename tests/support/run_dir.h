// A temporary run folder for one test: TEVAKO_DIR points at a fresh folder
// for the test's duration, and is restored afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tevako::testing {

// Sets (or, with null, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fixture whose run folder is tmp_ (TEVAKO_DIR).
class RunDirTest : public TempDirTest {
 protected:
  ScopedEnv runDir_{"TEVAKO_DIR", tmp_.path().c_str()};
};

}  // namespace tevako::testing
