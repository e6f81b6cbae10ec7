// A site folder with a real store opened on it for the file tools, an Env
// wired to it with a turn id and a dialogue state, and a fake image
// generator behind the Painter hook.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/dialogue/state.h"
#include "kernel/llm/image_gen.h"
#include "kernel/tool/env.h"
#include "localfs/store.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::files {

// What the fake generator does and what it was asked.
struct FakePainter {
  std::string error;  // the generator fails with this text when not empty
  std::string mime = "image/png";
  std::string data = "\x89PNG fake image bytes";
  std::vector<std::string> prompts;
};

class FakeGenerator : public llm::ImageGenerator {
 public:
  explicit FakeGenerator(std::shared_ptr<FakePainter> p) : p_(std::move(p)) {}
  core::Result<llm::GeneratedImage> GenerateImage(const core::Context&, std::string_view prompt) const override {
    p_->prompts.emplace_back(prompt);
    if (!p_->error.empty()) return core::Error(p_->error);
    return llm::GeneratedImage{p_->mime, p_->data};
  }

 private:
  std::shared_ptr<FakePainter> p_;
};

// A complete page whose body is `body`.
inline std::string page(std::string_view body) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<title>t</title>\n</head>\n<body>\n" + std::string(body) +
         "\n</body>\n</html>\n";
}

// A tool's answer as one text: "OK: " and the reply, or the error's text.
inline std::string msg(const core::Result<std::string>& r) { return r.ok() ? "OK: " + *r : r.error().message(); }

class FilesTest : public tevako::testing::TempDirTest {
 protected:
  void SetUp() override {
    site_ = (tmp_.path() / "site").string();
    auto opened = localfs::OpenDir(site_);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    store_ = std::move(*opened);
    store_.TurnID = store_.RunID = "run-1";
    env_.Dir = site_;
    env_.TurnID = "run-1";
    env_.State = &state_;
    Reset(env_);
  }
  void TearDown() override { (void)store_.Close(); }

  // Installs the fake generator.
  std::shared_ptr<FakePainter> painter() {
    auto p = std::make_shared<FakePainter>();
    env_.Painter = [p] { return PainterPick{std::make_unique<FakeGenerator>(p), "fake-model"}; };
    return p;
  }

  void put(std::string_view rel, std::string_view content) { tmp_.write("site/" + std::string(rel), content); }
  std::string get(std::string_view rel) { return tmp_.read("site/" + std::string(rel)); }
  bool has(std::string_view rel) { return tmp_.exists("site/" + std::string(rel)); }

  std::string site_;
  localfs::Store store_;
  dialogue::State state_;
  Env env_;
};

}  // namespace tevako::kernel::tool::files
