// A test fixture for the tools that save artifacts: a site folder in a
// temporary folder, a clock fixed at 14:25:30 local time and the artifact
// counter back at 0, so that artifact names are known in advance.
#pragma once

#include <filesystem>

#include "core/clock.h"
#include "kernel/tool/artifact.h"
#include "kernel/tool/env.h"
#include "support/temp_dir.h"

namespace tevako::kernel::tool {

class SiteFixture : public tevako::testing::TempDirTest {
 protected:
  SiteFixture() : clock_(core::SysTime{}) {
    core::setLocalZoneForTesting("Asia/Shanghai");
    clock_.set(core::fromLocal(2026, 12, 18, 14, 25, 30));
    setArtifactSeqForTesting(0);
    env_.Dir = (tmp_.path() / "site").string();
    std::filesystem::create_directories(env_.Dir);
    env_.Now = &clock_;
  }
  ~SiteFixture() override { core::setLocalZoneForTesting(""); }

  // Arms the proof of work for `item`, setting aside the known quotations.
  void arm(const std::string& item) {
    env_.WorkProof.armed = true;
    env_.WorkProof.ItemID = item;
    env_.WorkProof.quoteAt = env_.QuotationIDs;
  }

  core::FixedClock clock_;
  Env env_;
};

}  // namespace tevako::kernel::tool
