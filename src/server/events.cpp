#include "server/events.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorel {

struct EventChannel::Shared {
  explicit Shared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> ring;  // the newest texts, oldest first
  std::uint64_t next_seq = 0;    // sequence number of the next text sent
  std::size_t subscribers = 0;
  bool closed = false;

  std::uint64_t oldest_seq() const { return next_seq - ring.size(); }
};

EventChannel::EventChannel(std::size_t capacity) : shared_(std::make_shared<Shared>(capacity)) {}

void EventChannel::send(std::string text) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    shared_->ring.push_back(std::move(text));
    if (shared_->ring.size() > shared_->capacity) shared_->ring.pop_front();
    ++shared_->next_seq;
  }
  shared_->changed.notify_all();
}

std::unique_ptr<EventSubscription> EventChannel::subscribe() const {
  return std::make_unique<EventSubscription>(shared_);
}

std::unique_ptr<EventSubscription> EventChannel::subscribe_since(std::uint64_t seq) const {
  return std::make_unique<EventSubscription>(shared_, seq);
}

std::uint64_t EventChannel::sent_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->next_seq;
}

void EventChannel::close() const {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->changed.notify_all();
}

std::size_t EventChannel::subscriber_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->subscribers;
}

EventSubscription::EventSubscription(std::shared_ptr<EventChannel::Shared> shared)
    : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->subscribers;
  next_ = shared_->next_seq;
}

EventSubscription::EventSubscription(std::shared_ptr<EventChannel::Shared> shared, std::uint64_t since)
    : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->subscribers;
  next_ = std::min(since, shared_->next_seq);
}

EventSubscription::~EventSubscription() {
  std::lock_guard lock(shared_->mutex);
  --shared_->subscribers;
}

EventSubscription::Status EventSubscription::receive(
    std::string& text, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    if (next_ < shared_->oldest_seq()) return Status::Lagged;
    if (next_ < shared_->next_seq) {
      text = shared_->ring[next_ - shared_->oldest_seq()];
      ++next_;
      return Status::Event;
    }
    if (shared_->closed) return Status::Closed;
    if (shared_->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
        next_ >= shared_->next_seq && !shared_->closed) {
      return Status::Timeout;
    }
  }
}

}  // namespace quorel
