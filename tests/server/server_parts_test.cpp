// Port choice, the session token and the event channel's lag rule, in process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "server/events.h"
#include "server/listener.h"
#include "server/session_token.h"

namespace quorel {
namespace {

using namespace std::chrono_literals;

TEST(Ports, PortTextRules) {
  const std::vector<std::pair<std::string, std::optional<uint16_t>>> cases = {
      {"8080", 8080}, {"+8080", 8080}, {"0", 0},          {"65535", 65535}, {"00042", 42},
      {"-1", {}},     {"65536", {}},   {"80a", {}},       {"", {}},         {"+", {}},
      {" 80", {}},    {"80 ", {}},     {"++80", {}},      {"99999999999999999999", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_port_text(text), expected) << "[" << text << "]";
}

TEST(Ports, ViewerPortFollowsPortVariable) {
  const char* old = getenv("PORT");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("PORT", "+8080", 1);
  EXPECT_EQ(viewer_port(), 8080);
  setenv("PORT", "0", 1);
  EXPECT_EQ(viewer_port(), 0);
  setenv("PORT", "-1", 1);
  EXPECT_GE(viewer_port(), DEFAULT_PORT);
  if (saved) setenv("PORT", saved->c_str(), 1);
  else unsetenv("PORT");
}

TEST(Ports, BoundPortIsNotFreeAndPortZeroGetsARealPort) {
  auto listener = bind_listener(0);
  ASSERT_TRUE(listener);
  EXPECT_NE(listener->port(), 0);
  EXPECT_FALSE(port_is_free(listener->port()));
  auto second = bind_listener(listener->port());
  EXPECT_FALSE(second);
  auto scanned = find_free_port();
  ASSERT_TRUE(scanned);
  EXPECT_GE(*scanned, DEFAULT_PORT);
  EXPECT_NE(*scanned, listener->port());
}

TEST(SessionToken, SixtyFourLowerHexDigitsEachRunDifferent) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string t = generate_session_token();
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 20u);
  std::string t = generate_session_token();
  EXPECT_TRUE(token_matches(t, t));
  EXPECT_FALSE(token_matches(t.substr(0, 63), t));
  EXPECT_FALSE(token_matches(t + "0", t));
  std::string upper = t;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != t) {
    EXPECT_FALSE(token_matches(upper, t));
  }
  EXPECT_FALSE(token_matches("", ""));
}

TEST(EventChannel, SixteenBehindIsKeptSeventeenIsLag) {
  EventChannel channel;
  auto deadline = [] { return std::chrono::steady_clock::now() + 100ms; };
  auto a = channel.subscribe();
  auto b = channel.subscribe();
  for (int i = 0; i < 16; ++i) channel.send("e" + std::to_string(i));
  std::string text;
  // `a` reads one before the seventeenth arrives and stays within the window.
  ASSERT_EQ(a->receive(text, deadline()), EventSubscription::Status::Event);
  EXPECT_EQ(text, "e0");
  channel.send("e16");
  EXPECT_EQ(b->receive(text, deadline()), EventSubscription::Status::Lagged);
  for (int i = 1; i <= 16; ++i) {
    ASSERT_EQ(a->receive(text, deadline()), EventSubscription::Status::Event);
    EXPECT_EQ(text, "e" + std::to_string(i));
  }
  EXPECT_EQ(a->receive(text, deadline()), EventSubscription::Status::Timeout);
}

TEST(EventChannel, NoReplayAndCloseEndsSubscribers) {
  EventChannel channel;
  channel.send("lost");
  auto s = channel.subscribe();
  EXPECT_EQ(channel.subscriber_count(), 1u);
  std::string text;
  EXPECT_EQ(s->receive(text, std::chrono::steady_clock::now() + 50ms), EventSubscription::Status::Timeout);
  channel.send("kept");
  channel.close();
  EXPECT_EQ(s->receive(text, std::chrono::steady_clock::now() + 50ms), EventSubscription::Status::Event);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(s->receive(text, std::chrono::steady_clock::now() + 50ms), EventSubscription::Status::Closed);
  s.reset();
  EXPECT_EQ(channel.subscriber_count(), 0u);
}

TEST(EventChannel, SubscribeSinceReplaysWhatWasSentFromThatCount) {
  EventChannel channel;
  auto deadline = [] { return std::chrono::steady_clock::now() + 50ms; };
  channel.send("a");  // kept with nobody subscribed
  channel.send("b");
  EXPECT_EQ(channel.sent_count(), 2u);
  struct Case {
    std::uint64_t since;
    std::vector<std::string> texts;
  };
  // a count not yet reached counts as now
  for (const Case& c : {Case{0, {"a", "b"}}, Case{1, {"b"}}, Case{2, {}}, Case{9, {}}}) {
    auto s = channel.subscribe_since(c.since);
    std::string text;
    for (const std::string& want : c.texts) {
      ASSERT_EQ(s->receive(text, deadline()), EventSubscription::Status::Event) << c.since;
      EXPECT_EQ(text, want);
    }
    EXPECT_EQ(s->receive(text, deadline()), EventSubscription::Status::Timeout) << c.since;
  }
  for (int i = 0; i < 16; ++i) channel.send("x");
  std::string text;
  EXPECT_EQ(channel.subscribe_since(1)->receive(text, deadline()), EventSubscription::Status::Lagged);
  EXPECT_EQ(channel.subscribe_since(2)->receive(text, deadline()), EventSubscription::Status::Event);
}

}  // namespace
}  // namespace quorel
