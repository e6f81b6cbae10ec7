// The fixture of the memory tests: a site with a real site.db, a fixed
// clock, a recording trace and alert, and a fake embedding model for the
// tests that use vectors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fake_embedder.h"
#include "kernel/memory/memory.h"
#include "site_helpers.h"

namespace tevako::kernel::testing {

using namespace text;
using namespace memory;

using localfs::MemoryRow;

struct TraceLine {
  std::string title, text;
};

// A site with a real site.db, a fixed clock, a recording trace and alert,
// and (when a test sets `embedder`) a fake embedding model.
class MemoryTest : public SiteTest {
 protected:
  MemoryTest() : clock_(core::fromUnixNanos(1'750'000'000'000'000'000)) {}  // June 2025

  Memory memory(Embedder* e = nullptr) {
    Memory m;
    m.Dir = site();
    m.Embed = e;
    m.Now = &clock_;
    m.Trace = [this](std::string_view title, std::string_view text) {
      traces.push_back({std::string(title), std::string(text)});
    };
    m.Alert = [this](std::string_view msg) { alerts.emplace_back(msg); };
    return m;
  }

  int64_t add(MemoryRow row) {
    int64_t id = 0;
    withStore([&](const localfs::Store& s) {
      auto r = s.AddMemory(row);
      ASSERT_TRUE(r.ok()) << r.error().message();
      id = *r;
    });
    return id;
  }
  // Adds many rows through one open of the store.
  void addAll(const std::vector<MemoryRow>& all) {
    withStore([&](const localfs::Store& s) {
      for (const MemoryRow& r : all) ASSERT_TRUE(s.AddMemory(r).ok());
    });
  }
  int64_t fact(std::string text, std::string scope = "") {
    MemoryRow r;
    r.Kind = "fact";
    r.Text = std::move(text);
    r.Scope = std::move(scope);
    r.CreatedAt = "2025-01-01T00:00:00Z";
    return add(r);
  }
  // A fact stored with a vector of the fake model.
  int64_t vectorFact(std::string text, const text::Vector& v, bool stale = false) {
    MemoryRow r;
    r.Kind = "fact";
    r.Text = std::move(text);
    r.Vector = text::encodeVector(v);
    r.VecModel = embedder.Name() + "|doc2";
    r.Stale = stale;
    return add(r);
  }
  int64_t experience(const Experience& e, std::vector<std::string> basis = {}, bool stale = false) {
    MemoryRow r;
    r.Kind = "experience";
    r.Text = e.Result;
    r.Trigger = e.Trigger;
    r.Steps = encodeSteps(e);
    r.Basis = encodeBasis(basis);
    r.Stale = stale;
    r.Success = 1;
    return add(r);
  }
  std::vector<MemoryRow> rows(std::string_view kind = "") {
    std::vector<MemoryRow> out;
    withStore([&](const localfs::Store& s) {
      auto r = s.ListMemories(kind);
      ASSERT_TRUE(r.ok());
      out = *r;
    });
    return out;
  }
  bool traced(std::string_view title) const {
    for (const TraceLine& t : traces) {
      if (t.title == title) return true;
    }
    return false;
  }

  core::FixedClock clock_;
  FakeEmbedder embedder{"bge-test"};
  std::vector<TraceLine> traces;
  std::vector<std::string> alerts;
  core::Context ctx = core::Context::background();
};

inline Experience experienceOf(std::string trigger, std::vector<std::string> caps, std::string func, std::string conclusion = "ok",
               std::string result = "做好了") {
  Experience e;
  e.Trigger = std::move(trigger);
  e.Caps = std::move(caps);
  e.Steps = {{"", "local", std::move(func), "草稿/a.html"}};
  e.Result = std::move(result);
  e.Conclusion = std::move(conclusion);
  return e;
}

inline std::vector<int64_t> ids(const std::vector<Item>& items) {
  std::vector<int64_t> out;
  for (const Item& it : items) out.push_back(it.ID);
  return out;
}

}  // namespace tevako::kernel::testing
