// A site folder in a temporary folder with an Env on it, and calls of the
// local tools through their real entry.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "kernel/tool/env.h"
#include "kernel/tool/local/local.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::local {

class LocalFixture : public tevako::testing::TempDirTest {
 protected:
  LocalFixture() {
    site_ = tmp_.path() / "site";
    std::filesystem::create_directories(site_);
    env_.Dir = site_.string();
  }

  void put(const std::string& rel, const std::string& data) { tmp_.write("site/" + rel, data); }

  core::Result<std::string> call(const std::string& name, std::map<std::string, std::string> args) {
    llm::ToolCall c;
    c.ID = "c1";
    c.Name = name;
    c.Args = std::move(args);
    return Local(&env_, c);
  }

  void arm() {
    env_.WorkProof.armed = true;
    env_.WorkProof.ItemID = "t1";
  }

  std::filesystem::path site_;
  Env env_;
};

}  // namespace tevako::kernel::tool::local
