// What the site sign-in answers the page beside the View.
#pragma once

#include <string>

#include "app/view.h"

namespace tevako::app {

// The answer to a typed site domain: the View, and why the domain cannot
// be used (installHint, "" when it can).
struct DomainResult {
  View view;
  std::string installHint;
  std::string message;  // nothing fills it; the page reads it
};

// The View's keys at the top level, then "installHint" and "message".
std::string toJson(const DomainResult& r);

}  // namespace tevako::app
