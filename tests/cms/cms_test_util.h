// Helpers shared by the CMS client tests.
#pragma once

#include <string>

#include "cms/client.h"
#include "httpx/client.h"
#include "support/fake_server.h"

namespace tevako::cms {

// A client of `srv` that trusts the test CA.
inline Client clientOf(const tevako::testing::FakeServer& srv, std::string token = "tok") {
  Client c = New(srv.baseUrl(), token);
  httpx::Settings s = c.HTTP.settings();
  s.caFile = tevako::testing::testCa().caCertPath;
  c.HTTP = httpx::Client(s);
  return c;
}

inline httpx::Client trustingHTTP() {
  httpx::Settings s;
  s.caFile = tevako::testing::testCa().caCertPath;
  return httpx::Client(s);
}

}  // namespace tevako::cms
