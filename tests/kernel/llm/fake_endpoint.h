// Answers of the loopback model endpoints the tests run against.
#pragma once

#include <string>

#include "support/fake_server.h"

namespace tevako::kernel::llm::testing {

// The Gemini forms are chosen by the API's host name anywhere in the base
// URL; the tests put it in the path of the loopback server.
inline const std::string kGeminiBase = "/generativelanguage.googleapis.com/v1beta";

// A handler that answers every request with `status` and `body`.
inline httplib::Server::Handler answer(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, type);
  };
}

}  // namespace tevako::kernel::llm::testing
