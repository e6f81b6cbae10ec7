// The loopback fakes, reached by a real libcurl client with TLS verification on.
#include "support/fake_server.h"

#include <curl/curl.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tevako::testing {
namespace {

using ::testing::AnyOfArray;
using ::testing::HasSubstr;

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

struct FetchOptions {
  std::string caFile;                // CURLOPT_CAINFO when set
  std::string caPem;                 // CURLOPT_CAINFO_BLOB when set
  std::string resolve;               // one CURLOPT_RESOLVE entry when set
  std::string method;                // CURLOPT_CUSTOMREQUEST when set
  std::string body;                  // sent when set
  std::vector<std::string> headers;  // "Name: value"

  FetchOptions& withCaFile(const std::filesystem::path& v) { caFile = v; return *this; }
  FetchOptions& withCaPem(std::string v) { caPem = std::move(v); return *this; }
  FetchOptions& withResolve(std::string v) { resolve = std::move(v); return *this; }
  FetchOptions& withMethod(std::string v) { method = std::move(v); return *this; }
  FetchOptions& withBody(std::string v) { body = std::move(v); return *this; }
  FetchOptions& withHeader(std::string v) { headers.push_back(std::move(v)); return *this; }
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request the way the program's clients make it: peer and host checks on
// (libcurl's defaults, stated anyway), trust only through the CA setting.
Fetched fetch(const std::string& url, const FetchOptions& opt = {}) {
  Fetched out;
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  char err[CURL_ERROR_SIZE] = {};
  curl_slist* resolve = nullptr;
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  if (!opt.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, opt.caFile.c_str());
  curl_blob blob{const_cast<char*>(opt.caPem.data()), opt.caPem.size(), CURL_BLOB_COPY};
  if (!opt.caPem.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  if (!opt.resolve.empty()) {
    resolve = curl_slist_append(resolve, opt.resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }
  if (!opt.method.empty()) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, opt.method.c_str());
  if (!opt.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, opt.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(opt.body.size()));
  }
  for (const auto& h : opt.headers) headers = curl_slist_append(headers, h.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  out.error = err;
  curl_slist_free_all(resolve);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

void answerHello(FakeServer& srv) {
  srv.on("GET", "/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
}

TEST(FakeServerTest, HttpsTrustDependsOnlyOnTheCaSetting) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  answerHello(srv);
  TempDir otherDir;
  const TestCa other = makeTestCa(otherDir.path());
  const std::string port = std::to_string(srv.port());
  const std::string ip = srv.url("/hello");
  const std::string byName = "https://localhost:" + port + "/hello";
  const std::string wrongName = "https://fake.invalid:" + port + "/hello";

  struct Row {
    const char* name;
    std::string url;
    FetchOptions opt;
    std::vector<CURLcode> codes;  // any of these
  };
  const Row rows[] = {
      {"CA file, by IP", ip, FetchOptions().withCaFile(srv.ca().caCertPath), {CURLE_OK}},
      {"CA blob, by IP", ip, FetchOptions().withCaPem(srv.ca().caCertPem), {CURLE_OK}},
      {"CA file, by name", byName,
       FetchOptions().withCaFile(srv.ca().caCertPath).withResolve("localhost:" + port + ":127.0.0.1"),
       {CURLE_OK}},
      // Without a CA setting only the system's store is trusted; a machine
      // without one fails at loading it, which is a certificate error too.
      {"system store", ip, FetchOptions(), {CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CACERT_BADFILE}},
      {"another CA", ip, FetchOptions().withCaFile(other.caCertPath), {CURLE_PEER_FAILED_VERIFICATION}},
      {"name not in the certificate", wrongName,
       FetchOptions().withCaFile(srv.ca().caCertPath).withResolve("fake.invalid:" + port + ":127.0.0.1"),
       {CURLE_PEER_FAILED_VERIFICATION}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fetched got = fetch(row.url, row.opt);
    EXPECT_THAT(got.code, AnyOfArray(row.codes)) << got.error;
    if (got.code == CURLE_OK) {
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.body, "hello");
    }
  }
}

TEST(FakeServerTest, CertificatesAreWrittenAsPemWithAPrivateKey) {
  TempDir dir;
  const TestCa ca = makeTestCa(dir.path());
  EXPECT_EQ(dir.read("ca.pem"), ca.caCertPem);
  EXPECT_THAT(ca.caCertPem, HasSubstr("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(dir.read("server.pem"), ca.serverCertPem);
  EXPECT_THAT(dir.read("server-key.pem"), HasSubstr("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(std::filesystem::status(ca.serverKeyPath).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Two CAs are two identities, not one key reused.
  TempDir otherDir;
  EXPECT_NE(makeTestCa(otherDir.path()).caCertPem, ca.caCertPem);
}

TEST(FakeServerTest, PlainHttpRoutesAndRecordsRequests) {
  FakeServer srv;
  EXPECT_THAT(srv.baseUrl(), HasSubstr("http://127.0.0.1:"));
  srv.on("POST", "/items/[0-9]+", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content("made " + req.body, "text/plain");
  });

  Fetched made = fetch(srv.url("/items/7?x=1&y=two"), FetchOptions()
                                                         .withBody(R"({"a":1})")
                                                         .withHeader("X-Token: abc")
                                                         .withHeader("Content-Type: application/json"));
  ASSERT_EQ(made.code, CURLE_OK) << made.error;
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.body, R"(made {"a":1})");

  Fetched missing = fetch(srv.url("/items/seven"), FetchOptions().withMethod("POST").withBody("x"));
  ASSERT_EQ(missing.code, CURLE_OK) << missing.error;
  EXPECT_EQ(missing.status, 404);

  ASSERT_TRUE(srv.waitForRequests(2));
  auto got = srv.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/items/7");
  EXPECT_EQ(got[0].target, "/items/7?x=1&y=two");
  EXPECT_EQ(got[0].params.find("y")->second, "two");
  EXPECT_EQ(got[0].header("x-token"), "abc");  // header names ignore case
  EXPECT_EQ(got[0].header("X-Absent"), "");
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[1].path, "/items/seven");
}

TEST(FakeServerTest, LaterRoutesReplaceEarlierOnesWhileServing) {
  FakeServer srv(FakeServer::Scheme::kHttps);
  FetchOptions trust = FetchOptions().withCaFile(srv.ca().caCertPath);
  std::atomic<int> calls{0};
  srv.on("*", "/.*", [&](const httplib::Request&, httplib::Response& res) {
    ++calls;
    res.status = 429;
  });
  EXPECT_EQ(fetch(srv.url("/a"), trust).status, 429);
  answerHello(srv);
  EXPECT_EQ(fetch(srv.url("/hello"), trust).body, "hello");
  EXPECT_EQ(fetch(srv.url("/b"), FetchOptions(trust).withMethod("DELETE")).status, 429);
  EXPECT_EQ(calls, 2);
}

TEST(FakeServerTest, RejectsABadRoutePattern) {
  FakeServer srv;
  EXPECT_THROW(srv.on("GET", "/(", nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace tevako::testing
