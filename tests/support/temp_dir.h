// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tevako::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `path()` / rel.
  std::filesystem::path operator/(std::string_view rel) const { return path_ / std::filesystem::path(std::string(rel)); }
  // Writes `data` to path()/rel, creating parent folders.
  void write(std::string_view rel, std::string_view data) const;
  // The content of path()/rel; "" when missing (tests check existence apart).
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

// A fixture that gives each test its own TempDir.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

}  // namespace tevako::testing
