// A small capability catalogue installed into the capability hooks for one
// test and removed again, so other tests see the hooks unset.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/text.h"
#include "kernel/work/capability.h"

namespace tevako::kernel::testing {

using namespace work;

class CatalogueHooks {
 public:
  CatalogueHooks() {
    CapabilityKnown = [](std::string_view name) { return exec().count(core::text::lower(core::text::trim(name))) > 0; };
    CapabilityExec = [](std::string_view text) -> std::string {
      auto it = exec().find(text);
      return it == exec().end() ? "" : it->second;
    };
    CanonicalCapability = [](std::string_view text) -> std::string {
      if (text == "报价" || text == "quotes") return "quote";
      return "";
    };
  }
  ~CatalogueHooks() {
    CapabilityKnown = nullptr;
    CapabilityExec = nullptr;
    CanonicalCapability = nullptr;
  }
  CatalogueHooks(const CatalogueHooks&) = delete;
  CatalogueHooks& operator=(const CatalogueHooks&) = delete;

 private:
  // Capability → the executor that carries it.
  static const std::map<std::string, std::string, std::less<>>& exec() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"page-edit", "local"}, {"file-manage", "local"}, {"quote", "api"},      {"upload", "api"},
        {"paint", "paint"},     {"cron", "schedule"},     {"ocr", "exttool"},
    };
    return table;
  }
};

}  // namespace tevako::kernel::testing
