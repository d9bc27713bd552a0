// The pipeline's text helpers: plain words of a line, inserting before a tag,
// the inner body of a rendered document.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "renderer.h"

using namespace quorel;

namespace {

TEST(NormalizeLineText, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"## **Bold**  `code` [link](url)", "Bold code linkurl"},
      {"", ""},
      {" \t\r\n\v\f ", ""},
      {"#*`~_[]()>!|", ""},
      {"  a \t b\n\nc  ", "a b c"},
      {"snake_case ~~x~~ a|b", "snakecase x ab"},
      {"> - [ ] item!", "- item"},
      {"a - b + c = d; e, f. {g} \"h\" 'i' <j> $k$ &amp;", "a - b + c = d; e, f. {g} \"h\" 'i' <j $k$ &amp;"},
      {"中文 **粗体**，标点。", "中文 粗体，标点。"},
      // Unicode white space (ideographic space, no-break space) separates words too.
      {"前\xE3\x80\x80后\xC2\xA0x", "前 后 x"},
      {"a\xE3\x80\x80\xE3\x80\x80 b", "a b"},
      {"bad\xFF byte \xE4\xB8", "bad\xFF byte \xE4\xB8"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_line_text(c.in), c.out) << c.in;
}

TEST(InsertBeforeMarker, Cases) {
  struct Case {
    std::string html, marker, snippet;
    bool from_end;
    std::optional<std::string> out;
  };
  const std::string doc = "<html><head><title>t</title></head><body><p>a</p></body></html>";
  const Case cases[] = {
      {doc, "</body>", "<script>s</script>", true,
       "<html><head><title>t</title></head><body><p>a</p><script>s</script></body></html>"},
      {doc, "</head>", "<style>x</style>", false,
       "<html><head><title>t</title><style>x</style></head><body><p>a</p></body></html>"},
      {"<body>a</body>b</body>", "</body>", "S", true, "<body>a</body>bS</body>"},
      {"<body>a</body>b</body>", "</body>", "S", false, "<body>aS</body>b</body>"},
      {"</head>rest", "</head>", "S", false, "S</head>rest"},
      {"x</body>", "</body>", "", true, "x</body>"},
      {"<body>no end", "</body>", "S", true, std::nullopt},
      {"<BODY>a</BODY>", "</body>", "S", false, std::nullopt},
      {"", "</head>", "S", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(insert_before_marker(c.html, c.marker, c.snippet, c.from_end), c.out)
        << c.html << " / " << c.marker << " / " << c.from_end;
  }
}

TEST(ExtractBodyInner, Cases) {
  struct Case {
    std::string html;
    bool last;
    std::string out;
  };
  const Case cases[] = {
      {"<html><body class=\"x\">\n  <p>a</p>\n\t</body></html>", false, "<p>a</p>"},
      {"<body>a</body>b</body>", false, "a"},
      {"<body>a</body>b</body>", true, "a</body>b"},
      {"<body></body>", false, ""},
      {"<body> \n </body>", true, ""},
      {"<p>no body</p>", false, "<p>no body</p>"},
      {"<body", false, "<body"},
      {"<body>no end", true, "<body>no end"},
      // The '>' that closes "<body" lies inside "</body>": the end is before the start.
      {"<body</body>", false, "<body</body>"},
      {"</body><body>x", false, "</body><body>x"},
      {"<head></head>\n<body>\n<p>中</p>\n</body>\n</html>\n", false, "<p>中</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_body_inner(c.html, c.last), c.out) << c.html << " / " << c.last;
}

}  // namespace
