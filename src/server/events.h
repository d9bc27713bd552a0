// Server events: the broadcast channel and the /_events stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorel {

inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 16;
inline constexpr int SSE_KEEP_ALIVE_SECS = 15;

class EventSubscription;

// Sending side of the event broadcast. Copies share one channel. The channel
// keeps the newest `capacity` texts; a subscriber that falls further behind
// has lagged and gets no more texts.
class EventChannel {
 public:
  explicit EventChannel(std::size_t capacity = EVENT_CHANNEL_CAPACITY);

  // Never blocks on subscribers; kept in the window even when nobody is
  // subscribed, for a page that catches up (subscribe_since).
  void send(std::string text) const;
  // Receives every text sent from now on.
  std::unique_ptr<EventSubscription> subscribe() const;
  // Receives every text from the `seq`-th sent on: a page served when
  // sent_count() was `seq` misses nothing sent before its stream opened. One
  // older than the window has lagged at once; a number not yet reached counts
  // as now.
  std::unique_ptr<EventSubscription> subscribe_since(std::uint64_t seq) const;
  // How many texts were sent so far.
  std::uint64_t sent_count() const;
  // Ends every subscription once it has read what was sent before.
  void close() const;
  std::size_t subscriber_count() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

class EventSubscription {
 public:
  enum class Status { Event, Timeout, Lagged, Closed };

  explicit EventSubscription(std::shared_ptr<EventChannel::Shared> shared);
  EventSubscription(std::shared_ptr<EventChannel::Shared> shared, std::uint64_t since);
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // Waits until the deadline for the next text.
  Status receive(std::string& text, std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<EventChannel::Shared> shared_;
  std::uint64_t next_;
};

}  // namespace quorel
