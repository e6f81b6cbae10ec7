// A run folder with an installed program and a fake release service over
// loopback HTTPS that offers one package, made in the test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/files.h"
#include "quib/client.h"
#include "support/fake_server.h"
#include "support/run_dir.h"
#include "zip_fixture.h"

namespace tevako::selfupdate::testing {

inline constexpr const char* kOld = "20260101.000000";
inline constexpr const char* kNew = "20270101.000000";

// A program that says it started: it writes "<its name> <args> <cwd>" to
// the file "started" of its working folder.
inline std::string markerProgram(const std::string& tag) {
  return fmt::format("#!/bin/sh\n# {}\necho \"{} $# $(pwd)\" > started.tmp && mv started.tmp started\n", tag, tag);
}

inline unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ReleaseTest : public tevako::testing::RunDirTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      hasUpdate_ = true;
      latest_ = kNew;
    }
    tmp_.write("tevako", "old program");
    tmp_.write("VERSION", std::string(kOld) + "\n");
    setPackage({{"tevako-" + std::string(kNew) + "/", "", 040755},
                {"tevako-" + std::string(kNew) + "/tevako", markerProgram("new"), 0100755},
                {"tevako-" + std::string(kNew) + "/VERSION", std::string(kNew) + "\n"},
                {"tevako-" + std::string(kNew) + "/icon.png", "new icon"},
                {"tevako-" + std::string(kNew) + "/extra.txt", "not a payload file"},
                {"../../outside", "x"}});
    srv_.on("GET", "/api/v1/quib-release/check", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu_);
      res.set_content(fmt::format(R"({{"data":{{"has_update":{},"latest_version":"{}","filename":"tevako.zip",)"
                                  R"("package_hash":"{}","size_bytes":{}}},"msg":""}})",
                                  hasUpdate_ ? "true" : "false", latest_, checkHash_, checkSize_),
                      "application/json");
    });
    srv_.on("GET", "/api/v1/quib-release/(packages/.*|latest)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu_);
      if (!headerHash_.empty()) res.set_header("X-Package-SHA256", headerHash_);
      res.set_content(package_, "application/zip");
    });
  }

  // The package the service offers; the check and the download header
  // describe it correctly (the header in capitals) until a test says else.
  void setPackage(const std::vector<ZipEntry>& entries) {
    writeZip(tmp_ / "served.zip", entries);
    std::lock_guard<std::mutex> l(mu_);
    package_ = *core::readFile(tmp_ / "served.zip");
    std::filesystem::remove(tmp_ / "served.zip");
    const std::string sum = core::sha256Hex(package_);
    checkHash_ = sum;
    headerHash_.clear();
    for (char c : sum) headerHash_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    checkSize_ = static_cast<int64_t>(package_.size());
  }
  void set(std::string* field, std::string value) {
    std::lock_guard<std::mutex> l(mu_);
    *field = std::move(value);
  }

  quib::Client client() const {
    quib::Client c = quib::New(srv_.baseUrl());
    httpx::Settings s = c.HTTP.settings();
    s.caFile = tevako::testing::testCa().caCertPath;
    c.HTTP = httpx::Client(s);
    return c;
  }

  // The run folder's entries, "backup" and "cache" left out.
  std::vector<std::string> installedNames() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
      std::string n = e.path().filename();
      if (n != "cache" && n != "backup") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  tevako::testing::FakeServer srv_{tevako::testing::FakeServer::Scheme::kHttps};
  std::mutex mu_;
  std::string package_;
  std::string headerHash_;
  std::string checkHash_;
  int64_t checkSize_ = 0;
  bool hasUpdate_ = true;
  std::string latest_ = kNew;
};

}  // namespace tevako::selfupdate::testing
