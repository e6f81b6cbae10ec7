#include "worker/worker.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/gate.h"
#include "support/matchers.h"

namespace tevako::worker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tevako::testing::ErrorIs;
using tevako::testing::Gate;
using tevako::testing::HasMessage;
using tevako::testing::IsOk;

// A counter a test can wait on.
class Latch {
 public:
  void arrive() {
    {
      std::lock_guard lock(mu_);
      ++n_;
    }
    cv_.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

TEST(WorkerTest, StartBelowOneGivesOneThreadThatRunsEveryJob) {
  for (int n : {0, -3}) {
    SCOPED_TRACE(n);
    auto w = Worker::Start(n);
    EXPECT_EQ(w->threadCount(), 1u);
    std::mutex mu;
    std::set<std::thread::id> ids;
    for (int i = 0; i < 5; ++i) {
      w->Go([&] {
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      });
    }
    ASSERT_THAT(w->Do([&] {
      std::lock_guard lock(mu);
      ids.insert(std::this_thread::get_id());
    }),
                IsOk());
    EXPECT_EQ(ids.size(), 1u);
  }
  EXPECT_EQ(Worker::Start(2)->threadCount(), 2u);
}

TEST(WorkerTest, EmptyJobsReturnAtOnce) {
  auto w = Worker::Start(1);
  auto gate = std::make_shared<Gate>();
  tevako::testing::OpenAtEnd opener{gate};
  // The only thread is held: anything queued could not run before the gate.
  w->Go([gate] { gate->wait(); });
  w->Go(Worker::Job{});
  EXPECT_THAT(w->Do(Worker::Job{}), IsOk());
  gate->open();
}

TEST(WorkerTest, TwoThreadsRunTwoJobsAtOnceInQueueOrder) {
  auto w = Worker::Start(2);
  auto gate = std::make_shared<Gate>();
  tevako::testing::OpenAtEnd opener{gate};
  Latch started;
  std::mutex mu;
  std::vector<std::string> order;
  auto job = [&](std::string name) {
    return [&, name, gate] {
      {
        std::lock_guard lock(mu);
        order.push_back(name);
      }
      started.arrive();
      gate->wait();
    };
  };
  w->Go(job("A"));
  w->Go(job("B"));
  // Both start while neither has finished: two threads.
  ASSERT_TRUE(started.waitFor(2));
  gate->open();
  ASSERT_THAT(w->Do([] {}), IsOk());
  // Single-threaded, A before B in the order queued.
  auto one = Worker::Start(1);
  std::vector<int> seen;
  for (int i = 0; i < 10; ++i) one->Go([&seen, i] { seen.push_back(i); });
  ASSERT_THAT(one->Do([] {}), IsOk());
  EXPECT_THAT(seen, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
}

TEST(WorkerTest, AFullQueueHoldsGoAndDoUntilAPlaceIsFree) {
  auto w = Worker::Start(2);
  auto gate = std::make_shared<Gate>();
  tevako::testing::OpenAtEnd opener{gate};
  Latch holders;
  for (int i = 0; i < 2; ++i) {
    w->Go([&holders, gate] {
      holders.arrive();
      gate->wait();
    });
  }
  ASSERT_TRUE(holders.waitFor(2));
  std::mutex mu;
  std::vector<int> ran;
  Latch finished;  // every counted job arrives once it has counted itself
  for (int i = 0; i < 32; ++i) {
    w->Go([&, i] {
      std::lock_guard lock(mu);
      ran.push_back(i);
      finished.arrive();
    });
  }
  std::atomic<bool> goEntered{false}, goReturned{false}, doReturned{false};
  std::thread goer([&] {
    goEntered = true;
    w->Go([&] {
      std::lock_guard lock(mu);
      ran.push_back(100);
      finished.arrive();
    });
    goReturned = true;
  });
  std::thread doer([&] {
    EXPECT_THAT(w->Do([&] {
      std::lock_guard lock(mu);
      ran.push_back(200);
      finished.arrive();
    }),
                IsOk());
    doReturned = true;
  });
  while (!goEntered) std::this_thread::yield();
  // The 32 places are taken and both threads are held: neither call can
  // have got through.
  EXPECT_FALSE(goReturned);
  EXPECT_FALSE(doReturned);
  gate->open();
  goer.join();
  doer.join();
  EXPECT_TRUE(doReturned);
  // With two threads the last job may still be running on the other one.
  ASSERT_TRUE(finished.waitFor(34));
  std::lock_guard lock(mu);
  // Every job ran once (with two threads their effects may interleave).
  std::set<int> distinct(ran.begin(), ran.end());
  EXPECT_EQ(ran.size(), 34u);
  EXPECT_EQ(distinct.size(), 34u);
}

TEST(WorkerTest, AJobThatThrowsReleasesDoWithAnErrorAndTheThreadGoesOn) {
  auto w = Worker::Start(1);
  core::Status s = w->Do([] { throw std::runtime_error("磁盘满了"); });
  EXPECT_THAT(s, ErrorIs(kErrJobFailed));
  EXPECT_THAT(s, HasMessage(HasSubstr("磁盘满了")));
  EXPECT_THAT(w->Do([] { throw 42; }), ErrorIs(kErrJobFailed));
  // A Go job that throws is contained too: the one thread still runs jobs.
  w->Go([] { throw std::logic_error("x"); });
  bool ran = false;
  EXPECT_THAT(w->Do([&] { ran = true; }), IsOk());
  EXPECT_TRUE(ran);
}

TEST(WorkerTest, StopWaitsForTheRunningJobAndThenRefusesNewOnes) {
  auto w = Worker::Start(1);
  Gate running, release;
  std::atomic<bool> finished = false;
  w->Go([&] {
    running.open();
    release.wait();
    finished = true;
  });
  ASSERT_TRUE(running.wait());
  std::thread stopper([&] { w->stop(); });
  release.open();
  stopper.join();
  EXPECT_TRUE(finished);

  // Stopped: nothing more runs, Do answers at once, a second stop is fine.
  bool ran = false;
  w->Go([&] { ran = true; });
  EXPECT_THAT(w->Do([&] { ran = true; }), ErrorIs(kErrJobFailed));
  EXPECT_FALSE(ran);
  w->stop();
}

}  // namespace
}  // namespace tevako::worker
