// The guard, routing, request decoding and body limits, over real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "host_process.h"

namespace quorel::test {
namespace {

class ViewerServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new HostProcess(); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static int port() { return host_->port(); }
  static std::string token_header() { return "x-quorel-token: " + host_->token(); }

  static HttpReply send(const std::string& method, const std::string& target,
                        std::vector<std::string> headers = {}, const std::string& body = "") {
    return raw_exchange(port(), request_text(method, target, port(), headers, body));
  }
  // A POST with the token and a JSON content type.
  static HttpReply post_json(const std::string& target, const std::string& body,
                             const std::string& type = "application/json") {
    std::vector<std::string> headers{token_header()};
    if (!type.empty()) headers.push_back("Content-Type: " + type);
    return send("POST", target, headers, body);
  }

  static HostProcess* host_;
};
HostProcess* ViewerServer::host_ = nullptr;

struct GuardCase {
  const char* name;
  std::string method;
  std::string target;
  std::vector<std::string> headers;
  bool with_token;
  int status;
  std::string body;  // checked when not empty
};

TEST_F(ViewerServer, GuardAdmitsOnlyLocalPagesAndTokensOnStateChanges) {
  const std::vector<GuardCase> cases = {
      {"no origin", "GET", "/_test/ping", {}, false, 200, ""},
      {"127.0.0.1 with port", "GET", "/_test/ping", {"Origin: http://127.0.0.1:1234"}, false, 200, ""},
      {"localhost", "GET", "/_test/ping", {"Origin: http://localhost"}, false, 200, ""},
      {"[::1] with path", "GET", "/_test/ping", {"Origin: https://[::1]:8080/x"}, false, 200, ""},
      {"any scheme", "GET", "/_test/ping", {"Origin: quorel-app://localhost"}, false, 200, ""},
      {"capital LOCALHOST", "GET", "/_test/ping", {"Origin: http://LOCALHOST"}, false, 403, "forbidden origin"},
      {"localhost.example", "GET", "/_test/ping", {"Origin: http://localhost.example"}, false, 403,
       "forbidden origin"},
      {"127.0.0.1.example", "GET", "/_test/ping", {"Origin: http://127.0.0.1.example:80"}, false, 403,
       "forbidden origin"},
      {"user info", "GET", "/_test/ping", {"Origin: http://localhost@evil.test"}, false, 403, "forbidden origin"},
      {"unclosed bracket", "GET", "/_test/ping", {"Origin: http://[::1"}, false, 403, "forbidden origin"},
      {"null", "GET", "/_test/ping", {"Origin: null"}, false, 403, "forbidden origin"},
      {"non-ASCII byte", "GET", "/_test/ping", {"Origin: http://localhost\xC3\xA9"}, false, 403,
       "forbidden origin"},
      {"foreign origin on the stream", "GET", "/_events", {"Origin: http://evil.test"}, false, 403,
       "forbidden origin"},
      {"foreign origin with token", "POST", "/_test/size", {"Origin: http://evil.test"}, true, 403,
       "forbidden origin"},
      {"POST with token", "POST", "/_test/size", {}, true, 200, ""},
      {"POST with token and local origin", "POST", "/_test/size", {"Origin: http://127.0.0.1:9"}, true, 200, ""},
      {"POST without token", "POST", "/_test/size", {}, false, 403, "invalid token"},
      {"POST wrong token", "POST", "/_test/size", {"x-quorel-token: 0123"}, false, 403, "invalid token"},
      {"POST without token on a path without route", "POST", "/missing.png", {}, false, 403, "invalid token"},
      {"PUT without token", "PUT", "/_test/ping", {}, false, 403, "invalid token"},
      {"DELETE without token", "DELETE", "/_test/ping", {}, false, 403, "invalid token"},
      {"PATCH without token", "PATCH", "/_test/ping", {}, false, 403, "invalid token"},
      {"PUT with token reaches routing", "PUT", "/_test/ping", {}, true, 405, ""},
      {"OPTIONS needs no token", "OPTIONS", "/_test/ping", {}, false, 405, ""},
      {"GET of a POST-only route", "GET", "/_test/size", {}, false, 405, ""},
      {"POST of a GET-only route", "POST", "/_events", {}, true, 405, ""},
      {"POST to a path without route", "POST", "/missing.png", {}, true, 405, ""},
      {"Host localhost with port", "GET", "/_test/ping", {"Host: localhost:3456"}, false, 200, ""},
      {"Host [::1]", "GET", "/_test/ping", {"Host: [::1]:80"}, false, 200, ""},
      {"Host of another site", "GET", "/_test/ping", {"Host: evil.test"}, false, 403, "forbidden host"},
      {"Host rebound name", "GET", "/_test/ping", {"Host: 127.0.0.1.evil.test:80"}, false, 403, "forbidden host"},
      {"Host bad port", "GET", "/_test/ping", {"Host: localhost:http"}, false, 403, "forbidden host"},
      {"Host check before routing", "GET", "/missing", {"Host: evil.test"}, false, 403, "forbidden host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers = c.headers;
    if (c.with_token) headers.push_back(token_header());
    std::string text;
    bool custom_host = false;
    for (const auto& h : headers) custom_host = custom_host || h.rfind("Host:", 0) == 0;
    if (custom_host) {
      text = c.method + " " + c.target + " HTTP/1.1\r\n";
      for (const auto& h : headers) text += h + "\r\n";
      text += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      text = request_text(c.method, c.target, port(), headers);
    }
    HttpReply r = raw_exchange(port(), text);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.status == 405) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(ViewerServer, RequestWithoutHostIsRefused) {
  HttpReply r = raw_exchange(port(), "GET /_test/ping HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "forbidden host");
}

TEST_F(ViewerServer, GuardRefusalLeavesTheBodyUnreadAndClosesCleanly) {
  // A refused POST with a large body still gets its 403 (no reset).
  httplib::Client cli("127.0.0.1", port());
  std::string big(3 * 1024 * 1024, 'a');
  auto r = cli.Post("/_test/size", big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "invalid token");
  auto again = cli.Get("/_test/ping");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(ViewerServer, JsonBodyDecoding) {
  struct Case {
    const char* name;
    std::string type;
    std::string body;
    int status;
    std::string reply;  // exact, or the prefix when `prefix_only`
    bool prefix_only;
  };
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string fit = "Failed to deserialize the JSON body into the target type: ";
  const std::vector<Case> cases = {
      {"plain text type", "text/plain", R"({"path":"a"})", 415,
       "Expected request with `Content-Type: application/json`", false},
      {"no content type", "", R"({"path":"a"})", 415, "Expected request with `Content-Type: application/json`",
       false},
      {"json suffix", "application/merge-patch+json", R"({"path":"a"})", 200, "", true},
      {"charset parameter", "Application/JSON; charset=utf-8", R"({"path":"a"})", 200, "", true},
      {"unclosed object", "application/json", "{", 400, parse, true},
      {"empty body", "application/json", "", 400, parse, true},
      {"trailing text", "application/json", R"({"path":"a"} x)", 400, parse, true},
      {"invalid UTF-8 in a string", "application/json", "{\"path\":\"\xFF\"}", 400, parse, true},
      {"missing field", "application/json", "{}", 422, fit + "missing field `path` at line 1 column 2", false},
      {"wrong type", "application/json", R"({"path":5})", 422,
       fit + "path: invalid type: integer `5`, expected a string at line 1 column 9", false},
      {"wrong type on line 2", "application/json", "{\n  \"path\": true\n}", 422,
       fit + "path: invalid type: boolean `true`, expected a string at line 2 column 14", false},
      {"duplicated key", "application/json", R"({"path":"a","path":"b"})", 422,
       fit + "duplicate field `path` at line 1 column 18", false},
      {"out of range", "application/json", R"({"path":"a","small":70000})", 422,
       fit + "small: invalid value: integer `70000`, expected u16 at line 1 column 25", false},
      {"negative for unsigned", "application/json", R"({"path":"a","line":-1})", 422, fit + "line: invalid value",
       true},
      {"float for integer", "application/json", R"({"path":"a","line":1.5})", 422,
       fit + "line: invalid type: floating point", true},
      {"nested field", "application/json", R"({"path":"a","inner":{"name":1}})", 422,
       fit + "inner.name: invalid type: integer `1`, expected a string at line 1 column 29", false},
      {"array item", "application/json", R"({"path":"a","tags":["x",2]})", 422,
       fit + "tags.1: invalid type: integer `2`, expected a string", true},
      {"number beyond every type", "application/json", R"({"path":"a","ratio":1e999})", 422,
       fit + "number overflow", true},
      {"not an object", "application/json", R"(["a"])", 422, fit + "invalid type: sequence", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = post_json("/_test/json", c.body, c.type);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
    if (c.prefix_only) {
      EXPECT_EQ(r.body.substr(0, c.reply.size()), c.reply) << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
  }
}

TEST_F(ViewerServer, ParseErrorsNameLineAndColumn) {
  HttpReply r = post_json("/_test/json", "{\n \"path\": }");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("line 2, column 10"), std::string::npos) << r.body;
}

TEST_F(ViewerServer, JsonBodyAcceptsNullsIgnoresUnknownKeysAndRepliesSorted) {
  HttpReply r = post_json("/_test/json",
                          R"({"zzz":[1,{"a":2}],"path":"é/x","line":null,"flag":null,"inner":{"name":"n"},"ratio":0.5})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body,
            R"({"flag":false,"inner":{"n":null,"name":"n"},"line":null,"ok":true,"path":"é/x","ratio":0.5,)"
            R"("small":null,"tags":[]})");
}

TEST_F(ViewerServer, OptionalBodyNeverRefuses) {
  struct Case {
    std::string type, body, reply;
  };
  const std::vector<Case> cases = {
      {"", "", R"({"ok":true,"path":null})"},
      {"text/plain", R"({"path":"a"})", R"({"ok":true,"path":null})"},
      {"application/json", "{", R"({"ok":true,"path":null})"},
      {"application/json", R"({"path":"a"})", R"({"ok":true,"path":"a"})"},
  };
  for (const auto& c : cases) {
    HttpReply r = post_json("/_test/optional", c.body, c.type);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.reply);
  }
}

TEST_F(ViewerServer, QueryStrings) {
  const std::string prefix = "Failed to deserialize query string: ";
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/_test/query?path=a%20b+c&n=5", 200, R"({"flag":false,"n":5,"ok":true,"path":"a b c"})"},
      {"/_test/query?path=a?b&flag=true", 200, R"({"flag":true,"n":null,"ok":true,"path":"a?b"})"},
      {"/_test/query", 400, prefix + "missing field `path`"},
      {"/_test/query?n=1", 400, prefix + "missing field `path`"},
      {"/_test/query?path=a&n=abc", 400, prefix + "n: invalid digit found in string"},
      {"/_test/query?path=a&n=70000", 400, prefix + "n: number too large to fit in target type"},
      {"/_test/query?path=a&flag=yes", 400, prefix + "flag: provided string was not `true` or `false`"},
      {"/_test/query?path=a&path=b", 400, prefix + "duplicate field `path`"},
      {"/_test/map?x=1?y=2&z=%2F&z=last&bad=%FF", 200, R"({"query":{"bad":"�","x":"1?y=2","z":"last"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpReply r = send("GET", c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(ViewerServer, BodyLimits) {
  const std::string too_large = "Failed to buffer the request body: length limit exceeded";
  const std::size_t two_mib = 2097152;
  httplib::Client cli("127.0.0.1", port());
  cli.set_default_headers({{"x-quorel-token", host_->token()}});

  auto at_limit = cli.Post("/_test/size", std::string(two_mib, 'a'), "application/octet-stream");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200);
  EXPECT_EQ(at_limit->body, R"({"ok":true,"size":2097152})");

  auto over = cli.Post("/_test/size", std::string(two_mib + 1, 'a'), "application/octet-stream");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->body, too_large);

  auto three_mib_json = cli.Post("/_test/json", std::string(3 * 1024 * 1024, ' ') + "{}", "application/json");
  ASSERT_TRUE(three_mib_json);
  EXPECT_EQ(three_mib_json->status, 413);
  EXPECT_EQ(three_mib_json->body, too_large);

  auto asset = cli.Post("/_test/asset", std::string(3 * 1024 * 1024, 'b'), "image/png");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 200);
  EXPECT_EQ(asset->body, R"({"ok":true,"size":3145728})");

  auto asset_over = cli.Post("/_test/asset", std::string(52428801, 'c'), "image/png");
  ASSERT_TRUE(asset_over);
  EXPECT_EQ(asset_over->status, 413);
  EXPECT_EQ(asset_over->body, too_large);

  // The connection is usable again after refusals.
  auto ping = cli.Get("/_test/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
}

TEST_F(ViewerServer, ChunkedBodyOverTheLimitIsRefused) {
  std::string chunk(1024 * 1024, 'a');
  std::string text = "POST /_test/size HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token_header() +
                     "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  for (int i = 0; i < 3; ++i) text += size_line + chunk + "\r\n";
  text += "0\r\n\r\n";
  HttpReply r = raw_exchange(port(), text);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");

  std::string small = "POST /_test/size HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token_header() +
                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  HttpReply ok = raw_exchange(port(), small);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true,"size":3})");
}

TEST_F(ViewerServer, HandlerExceptionGivesA500WithoutItsText) {
  HttpReply r = send("GET", "/_test/throw");
  EXPECT_EQ(r.status, 500);
  for (const auto& [name, value] : r.headers) {
    EXPECT_EQ(name.find("leak"), std::string::npos);
    EXPECT_EQ(value.find("secret"), std::string::npos);
  }
  EXPECT_EQ(r.body.find("secret"), std::string::npos);
  EXPECT_EQ(send("GET", "/_test/ping").status, 200);
}

TEST_F(ViewerServer, KeepAliveConnectionServesSeveralRequests) {
  httplib::Client cli("127.0.0.1", port());
  cli.set_keep_alive(true);
  for (int i = 0; i < 10; ++i) {
    auto r = cli.Get("/_test/query?path=p" + std::to_string(i));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

// The welcome router has no catch-all route, so a pattern that does not match shows as 404.
TEST(WelcomeServer, PathParametersAreMatchedRawAndDecodedAfter) {
  HostProcess host({"--welcome"});
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/_test/file/a%20b.js", 200, R"({"file":"a b.js"})"},
      {"/_test/file/a%2Fb.js?x=1", 200, R"({"file":"a/b.js"})"},
      {"/_test/file/%E4%B8%AD.woff2", 200, R"({"file":"中.woff2"})"},
      {"/_test/file/%FF", 400, ""},
      {"/_test/file/a/b", 404, ""},
      {"/_test/file/", 404, ""},
      {"/_test/tree/x/y%20z.png", 200, R"({"path":"x/y z.png"})"},
      {"/_test/tree/", 404, ""},
      {"/_test%2Fping", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpReply r = raw_exchange(host.port(), request_text("GET", c.target, host.port()));
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST(WelcomeServer, UnmatchedPathsAnswer404WithEmptyBody) {
  HostProcess host({"--welcome"});
  const std::string token = "x-quorel-token: " + host.token();
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/missing.png", {}, 404, ""},
      {"POST", "/missing.png", {token}, 404, ""},
      {"POST", "/missing.png", {}, 403, "invalid token"},
      {"GET", "/_events", {}, 404, ""},
      {"GET", "/_test/ping", {"Origin: http://evil.test"}, 403, "forbidden origin"},
      {"GET", "/_test/ping", {}, 200, R"({"ok":true})"},
      {"POST", "/_test/size", {"x-quorel-token: " + std::string(64, '0')}, 403, "invalid token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    HttpReply r = raw_exchange(host.port(), request_text(c.method, c.target, host.port(), c.headers));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

}  // namespace
}  // namespace quorel::test
