// The /_events stream over real sockets: first event, events, keep-alive, lag,
// and many open streams at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "host_process.h"
#include "support/test_support.h"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until the host counts `n` subscribers.
void wait_subscribers(HostProcess& host, int n) {
  auto deadline = Clock::now() + scaled(5s);
  while (Clock::now() < deadline && host.command("subscribers") != std::to_string(n)) {
    std::this_thread::sleep_for(10ms);
  }
}

TEST(EventStream, StartsWithConnectedAndForwardsEachEvent) {
  HostProcess host;
  host.command("send before-anyone-listens");
  EventStreamClient events(host.port());
  EXPECT_EQ(events.head().status, 200);
  EXPECT_EQ(events.head().header("content-type"), "text/event-stream");
  EXPECT_EQ(events.head().header("cache-control"), "no-cache");
  EXPECT_EQ(events.next_chunk(30s), "data: connected\n\n");

  EXPECT_EQ(host.command("send reload"), "ok");
  EXPECT_EQ(events.next_chunk(30s), "data: reload\n\n");
  host.command("send live-nav:12");
  host.command("send lang-changed:en");
  EXPECT_EQ(events.next_chunk(30s), "data: live-nav:12\n\n");
  EXPECT_EQ(events.next_chunk(30s), "data: lang-changed:en\n\n");
  host.command("send two\\nlines");
  EXPECT_EQ(events.next_chunk(30s), "data: two\ndata: lines\n\n");
}

// A page asks for what was sent since it was served; more than the channel keeps gives "reload".
TEST(EventStream, SinceReplaysMissedEventsOrAsksForAReload) {
  HostProcess host;
  host.command("send one");
  host.command("send two");
  EventStreamClient caught_up(host.port(), {}, "/_events?since=1");
  EXPECT_EQ(caught_up.next_chunk(5s), "data: connected\n\n");
  EXPECT_EQ(caught_up.next_chunk(5s), "data: two\n\n");
  for (const char* target : {"/_events?since=", "/_events?since=x"}) {
    EventStreamClient plain(host.port(), {}, target);
    EXPECT_EQ(plain.next_chunk(5s), "data: connected\n\n") << target;
    host.command("send three");
    EXPECT_EQ(plain.next_chunk(5s), "data: three\n\n") << target;
  }
  for (int i = 0; i < 16; ++i) host.command("send more");
  EventStreamClient far_behind(host.port(), {}, "/_events?since=1");
  EXPECT_EQ(far_behind.next_chunk(5s), "data: connected\n\n");
  EXPECT_EQ(far_behind.next_chunk(5s), "data: reload\n\n");
  host.command("send after");
  EXPECT_EQ(far_behind.next_chunk(5s), "data: after\n\n");
}

TEST(EventStream, EveryStreamGetsEveryEvent) {
  HostProcess host;
  EventStreamClient a(host.port()), b(host.port());
  EXPECT_EQ(a.next_chunk(30s), "data: connected\n\n");
  EXPECT_EQ(b.next_chunk(30s), "data: connected\n\n");
  host.command("send custom-css");
  EXPECT_EQ(a.next_chunk(30s), "data: custom-css\n\n");
  EXPECT_EQ(b.next_chunk(30s), "data: custom-css\n\n");
}

TEST(EventStream, KeepAliveAfterIdleIntervalRestartedByEvents) {
  // Every interval is timed from a moment before the write that starts it, so
  // a late reader or a slow reply can only make it look longer. The event comes
  // half an interval after the first keep-alive: without the restart the next
  // keep-alive would follow it after about 1 s.
  HostProcess host({"--keep-alive-ms", "2000"});
  auto start = Clock::now();
  EventStreamClient events(host.port());
  ASSERT_EQ(events.next_chunk(30s), "data: connected\n\n");
  EXPECT_EQ(events.next_chunk(30s), ":\n\n");
  EXPECT_GE(Clock::now() - start, 1800ms);

  std::this_thread::sleep_for(1000ms);
  auto sent = Clock::now();
  host.command("send reload");
  EXPECT_EQ(events.next_chunk(30s), "data: reload\n\n");
  EXPECT_EQ(events.next_chunk(30s), ":\n\n");
  EXPECT_GE(Clock::now() - sent, 1800ms);
}

TEST(EventStream, DefaultKeepAliveIsFifteenSeconds) {
  HostProcess host;
  auto start = Clock::now();
  EventStreamClient events(host.port());
  ASSERT_EQ(events.next_chunk(30s), "data: connected\n\n");
  auto connected = Clock::now();
  EXPECT_EQ(events.next_chunk(60s), ":\n\n");
  EXPECT_GE(Clock::now() - start, 14500ms);
  // Not much later than 15 s after the stream began, even on a busy machine.
  EXPECT_LE(Clock::now() - connected, scaled(25s));
}

TEST(EventStream, LaggingSubscriberLosesItsStreamAndCanReconnect) {
  HostProcess host;
  EventStreamClient slow(host.port());
  ASSERT_EQ(slow.next_chunk(30s), "data: connected\n\n");
  // While this client reads nothing, far more than 16 events arrive faster
  // than its stream can forward them.
  ASSERT_EQ(host.command("burst 600 65536"), "ok");

  int received = 0;
  for (;;) {
    auto chunk = slow.next_chunk(30s);
    ASSERT_TRUE(chunk.has_value()) << "the stream neither ended nor delivered";
    if (chunk->empty()) break;
    EXPECT_EQ(chunk->rfind("data: burst-" + std::to_string(received) + "-", 0), 0u);
    ++received;
  }
  EXPECT_TRUE(slow.ended());
  EXPECT_LT(received, 600);
  std::printf("lagging stream ended after %d of 600 events\n", received);

  EventStreamClient again(host.port());
  EXPECT_EQ(again.next_chunk(30s), "data: connected\n\n");
}

TEST(EventStream, ShortBurstIsDeliveredWhole) {
  HostProcess host;
  EventStreamClient events(host.port());
  ASSERT_EQ(events.next_chunk(30s), "data: connected\n\n");
  ASSERT_EQ(host.command("burst 16 10"), "ok");
  for (int i = 0; i < 16; ++i) {
    auto chunk = events.next_chunk(30s);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->rfind("data: burst-" + std::to_string(i) + "-", 0), 0u);
  }
}

TEST(EventStream, FiftyOpenStreamsDoNotStarveOtherRequests) {
  HostProcess host({"--idle-ms", "300", "--spare", "2"});
  httplib::Client cli("127.0.0.1", host.port());
  ASSERT_TRUE(cli.Get("/_test/ping"));
  std::this_thread::sleep_for(1s);
  const int baseline = host.thread_count();

  std::vector<std::unique_ptr<EventStreamClient>> streams;
  for (int i = 0; i < 50; ++i) {
    streams.push_back(std::make_unique<EventStreamClient>(host.port()));
    ASSERT_EQ(streams.back()->next_chunk(30s), "data: connected\n\n") << "stream " << i;
  }

  // A starved request would wait until a stream ends; a busy machine answers in well under 5 s.
  auto start = Clock::now();
  EventStreamClient extra(host.port());
  EXPECT_EQ(extra.next_chunk(30s), "data: connected\n\n");
  EXPECT_LT(Clock::now() - start, scaled(5s));

  start = Clock::now();
  httplib::Client other("127.0.0.1", host.port());
  other.set_read_timeout(scaled(5s));
  auto ping = other.Get("/_test/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_LT(Clock::now() - start, scaled(5s));

  wait_subscribers(host, 51);
  const int busy = host.thread_count();
  EXPECT_GE(busy, baseline + 50);

  for (auto& s : streams) s->close();
  extra.close();
  wait_subscribers(host, 0);
  EXPECT_EQ(host.command("subscribers"), "0");
  auto deadline = Clock::now() + scaled(10s);
  while (Clock::now() < deadline && host.thread_count() > baseline + 3) std::this_thread::sleep_for(50ms);
  EXPECT_LE(host.thread_count(), baseline + 3);
  std::printf("threads: %d before, %d with 51 streams, %d after\n", baseline, busy, host.thread_count());
}

}  // namespace
}  // namespace quorel::test
