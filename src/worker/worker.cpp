#include "worker/worker.h"

#include <exception>
#include <future>
#include <string>
#include <utility>

#include "core/log.h"

namespace tevako::worker {

namespace {

// Runs a job and turns whatever it throws into an error value, logged once:
// a job that throws must not take its thread down (the pool would shrink
// for the rest of the run) nor leave a waiting caller behind.
core::Status runGuarded(const Worker::Job& job) {
  std::string what;
  try {
    job();
    return {};
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "未知异常";
  }
  core::logStep("", "后台任务", what);
  return core::Error(kErrJobFailed, std::string(kErrJobFailed.text) + ": " + what);
}

// The one-shot signal of Do. Fired by the job's wrapper on every way out;
// when the wrapper is destroyed unrun (the worker went away), its
// destructor fires it with an error, so the caller is always released.
class Completion {
 public:
  std::future<core::Status> future() { return promise_.get_future(); }
  void fire(core::Status s) {
    if (fired_) return;
    fired_ = true;
    promise_.set_value(std::move(s));
  }
  ~Completion() { fire(core::Error(kErrJobFailed, std::string(kErrJobFailed.text) + ": 任务没有运行")); }

 private:
  std::promise<core::Status> promise_;
  bool fired_ = false;
};

}  // namespace

std::unique_ptr<Worker> Worker::Start(int n) {
  std::unique_ptr<Worker> w(new Worker());
  int count = n < 1 ? 1 : n;
  w->threads_.reserve(count);
  for (int i = 0; i < count; ++i) w->threads_.emplace_back([raw = w.get()] { raw->loop(); });
  return w;
}

Worker::~Worker() { stop(); }

void Worker::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // `dropped` goes out of scope here, outside the lock: a Do wrapper among
  // them releases its caller from its destructor.
}

void Worker::Go(Job job) {
  if (!job) return;
  {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return stopping_ || jobs_.size() < kQueueCapacity; });
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  notEmpty_.notify_one();
}

core::Status Worker::Do(Job job) {
  if (!job) return {};
  auto done = std::make_shared<Completion>();
  std::future<core::Status> result = done->future();
  Go([job = std::move(job), done]() mutable { done->fire(runGuarded(job)); });
  // When Go dropped the wrapper (the worker is stopping), `done` fired from
  // its destructor; either way the future is ready once the wrapper is gone.
  done.reset();
  return result.get();
}

bool Worker::onPoolThread() const {
  // threads_ is filled by Start before any job can run and never changed.
  for (const auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) return true;
  }
  return false;
}

void Worker::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      notEmpty_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    notFull_.notify_one();
    (void)runGuarded(job);
  }
}

}  // namespace tevako::worker
