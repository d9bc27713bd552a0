// The /_events stream of a server on 127.0.0.1, read over a raw socket;
// events are the texts after "data: ". Its time-outs are stretched by time_scale().
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

class EventStream {
 public:
  // Connects and waits up to thirty seconds (stretched) for "connected".
  explicit EventStream(int port);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  bool connected() const { return connected_; }
  // The next event, none on time-out or when the stream ended.
  std::optional<std::string> next(std::chrono::milliseconds timeout);
  // The events up to the first pause of `quiet` (waiting at most `first` for the first one).
  std::vector<std::string> collect(std::chrono::milliseconds first = std::chrono::seconds(30),
                                   std::chrono::milliseconds quiet = std::chrono::milliseconds(600));

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace quorel::test
