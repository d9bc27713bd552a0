#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <utility>

#include "server/http_connection.h"
#include "server/routers.h"
#include "server/server_state.h"

namespace quorel {

namespace {

using Clock = std::chrono::steady_clock;

// "data: " before each line of the text, a blank line after the event.
std::string event_frame(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find_first_of("\r\n", start);
    out += "data: ";
    out.append(text, start, end == std::string::npos ? std::string::npos : end - start);
    out += '\n';
    if (end == std::string::npos) break;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  out += '\n';
  return out;
}

struct EventStream {
  std::unique_ptr<EventSubscription> subscription;
  std::chrono::milliseconds keep_alive;
  bool started = false;
  std::string pending;  // sent right after the first event
  Clock::time_point last_write;
};

bool send_text(httplib::DataSink& sink, const std::string& text) { return sink.write(text.data(), text.size()); }

}  // namespace

Reply events_handler(const std::shared_ptr<ServerState>& state, std::optional<std::uint64_t> since) {
  auto stream = std::make_shared<EventStream>();
  std::uint64_t sent = state->events.sent_count();
  if (since && sent - std::min(*since, sent) > EVENT_CHANNEL_CAPACITY) {
    // More was missed than the channel keeps: the page starts over.
    stream->subscription = state->events.subscribe();
    stream->pending = "reload";
  } else {
    stream->subscription = since ? state->events.subscribe_since(*since) : state->events.subscribe();
  }
  stream->keep_alive = std::max(state->sse_keep_alive, std::chrono::milliseconds(1));

  Reply reply;
  reply.content_type = "text/event-stream";
  reply.headers.emplace_back("Cache-Control", "no-cache");
  reply.stream = [stream](httplib::DataSink& sink) -> bool {
    if (!stream->started) {
      stream->started = true;
      stream->last_write = Clock::now();
      return send_text(sink, "data: connected\n\n");
    }
    if (!stream->pending.empty()) {
      stream->last_write = Clock::now();
      return send_text(sink, event_frame(std::exchange(stream->pending, std::string())));
    }
    for (;;) {
      Clock::time_point now = Clock::now();
      Clock::time_point due = stream->last_write + stream->keep_alive;
      if (now >= due) {
        stream->last_write = now;
        return send_text(sink, ":\n\n");
      }
      // Wake now and then to notice a peer that went away.
      Clock::time_point wake = std::min(due, now + std::chrono::milliseconds(200));
      std::string text;
      switch (stream->subscription->receive(text, wake)) {
        case EventSubscription::Status::Event:
          stream->last_write = Clock::now();
          return send_text(sink, event_frame(text));
        case EventSubscription::Status::Lagged:
        case EventSubscription::Status::Closed:
          sink.done();
          return true;
        case EventSubscription::Status::Timeout:
          if (http_detail::connection_gone()) return false;
          break;
      }
    }
  };
  return reply;
}

void register_event_routes(Router& router, const std::shared_ptr<ServerState>& state) {
  router.get("/_events", [state](RequestContext& ctx) {
    std::optional<std::uint64_t> since;
    auto query = ctx.query_map();
    if (auto it = query.find("since"); it != query.end() && !it->second.empty()) {
      const std::string& v = it->second;
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && end == v.data() + v.size()) since = n;
    }
    return events_handler(state, since);
  });
}

}  // namespace quorel
