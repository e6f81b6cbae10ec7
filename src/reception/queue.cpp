#include "reception/queue.h"

namespace tevako::reception {

UuidQueue::UuidQueue(std::function<void(const std::string&)> work) : work_(std::move(work)) {}

UuidQueue::~UuidQueue() {
  waitIdle();
  if (thread_.joinable()) thread_.join();
}

void UuidQueue::enqueue(const std::vector<std::string>& uuids) {
  std::lock_guard lk(mu_);
  for (const auto& u : uuids) {
    if (u.empty() || !queued_.insert(u).second) continue;
    list_.push_back(u);
  }
  if (running_ || list_.empty()) return;
  running_ = true;
  // The previous thread cleared running_ as its last step under the lock,
  // so it is ending: joining it here waits at most for its return.
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this] {
    for (std::string u = take(); !u.empty(); u = take()) work_(u);
  });
}

std::string UuidQueue::take() {
  std::lock_guard lk(mu_);
  if (list_.empty()) {
    running_ = false;
    idle_.notify_all();
    return "";
  }
  std::string u = std::move(list_.front());
  list_.pop_front();
  queued_.erase(u);
  return u;
}

void UuidQueue::waitIdle() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [this] { return !running_; });
}

}  // namespace tevako::reception
