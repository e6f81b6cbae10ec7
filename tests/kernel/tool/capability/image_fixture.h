// What the image tool tests share: a site folder, PNG files made at test
// time, and a stand-in image generator that records what it was asked.
#pragma once

#include <stb/stb_image_write.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/dialogue/state.h"
#include "kernel/llm/image_gen.h"
#include "kernel/tool/env.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool::capability {

// An RGB picture of w × h pixels of one grey value, with the pixels in
// `bright` set to white.
inline std::string greyPNG(int w, int h, unsigned char grey, std::vector<std::pair<int, int>> bright = {}) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3, grey);
  for (auto [x, y] : bright) {
    for (int c = 0; c < 3; ++c) px[(static_cast<size_t>(y) * w + x) * 3 + c] = 255;
  }
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, w, h, 3, px.data(), w * 3);
  return out;
}

// What the stand-in generator was asked and answers.
struct GenScript {
  std::mutex mu;
  std::vector<std::string> prompts;  // guarded by mu
  std::string mime = "image/png";
  std::string data = "PNGDATA";
  std::string error;  // fails with this text when set
};

class FakeGen : public llm::ImageGenerator {
 public:
  explicit FakeGen(std::shared_ptr<GenScript> s) : s_(std::move(s)) {}
  core::Result<llm::GeneratedImage> GenerateImage(const core::Context&, std::string_view prompt) const override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->prompts.emplace_back(prompt);
    if (!s_->error.empty()) return core::Error(s_->error);
    return llm::GeneratedImage{s_->mime, s_->data};
  }

 private:
  std::shared_ptr<GenScript> s_;
};

class ImageSiteTest : public tevako::testing::TempDirTest {
 protected:
  ImageSiteTest() {
    env_.Dir = (tmp_.path() / "site").string();
    std::filesystem::create_directories(env_.Dir);
    env_.State = &state_;
    env_.Trace = [this](std::string_view title, std::string_view body) {
      traces_.push_back(std::string(title) + "|" + std::string(body));
    };
  }

  void painter() {
    env_.Painter = [s = gen_] { return PainterPick{std::make_unique<FakeGen>(s), "fake-paint"}; };
  }
  void put(const std::string& rel, const std::string& data) { tmp_.write("site/" + rel, data); }
  std::string site(const std::string& rel) { return tmp_.read("site/" + rel); }
  bool has(const std::string& rel) { return tmp_.exists("site/" + rel); }

  dialogue::State state_;
  Env env_;
  std::shared_ptr<GenScript> gen_ = std::make_shared<GenScript>();
  std::vector<std::string> traces_;
};

}  // namespace tevako::kernel::tool::capability
