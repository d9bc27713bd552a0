// rewrite_image_sources: relative local image sources go through /_img.
#include <gtest/gtest.h>

#include <string>

#include "renderer.h"

using namespace quorel;

namespace {

TEST(RewriteImageSources, Sources) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(<img src="img/a%20b.png">)", R"(<img src="/_img?src=img%2Fa%20b.png">)"},
      {R"(<img src="a&amp;b.png">)", R"(<img src="/_img?src=a%26b.png">)"},
      {R"(<img src="&lt;&quot;&#39;&gt;.png">)", R"(<img src="/_img?src=%3C%22%27%3E.png">)"},
      {R"(<img src="&amp;lt;.png">)", R"(<img src="/_img?src=%26lt%3B.png">)"},
      {R"(<img src="中.png">)", R"(<img src="/_img?src=%E4%B8%AD.png">)"},
      {R"(<img src="a-b_c~d.png">)", R"(<img src="/_img?src=a-b_c~d.png">)"},
      {R"(<img src="https://x.org/a.png">)", R"(<img src="https://x.org/a.png">)"},
      {R"(<img src="data:image/png;base64,AA==">)", R"(<img src="data:image/png;base64,AA==">)"},
      {R"(<img src="/abs/a.png">)", R"(<img src="/abs/a.png">)"},
      {R"(<img src="%2Fabs.png">)", R"(<img src="%2Fabs.png">)"},
      {R"(<img src="">)", R"(<img src="">)"},
      {R"(<img src="C:/pics/a.png">)", R"(<img src="C:/pics/a.png">)"},
      {R"(<img src="1x:a.png">)", R"(<img src="/_img?src=1x%3Aa.png">)"},
      {R"(<img alt="a" class="c" src="p.png" width="3">)", R"(<img alt="a" class="c" src="/_img?src=p.png" width="3">)"},
      {R"(<img data-src="p.png">)", R"(<img data-src="/_img?src=p.png">)"},
      {R"(<IMG src="p.png"><imgx src="p.png">)", R"(<IMG src="p.png"><imgx src="p.png">)"},
      {R"(<p>a</p><img src="1.png"><img src="2.png"> end)",
       R"(<p>a</p><img src="/_img?src=1.png"><img src="/_img?src=2.png"> end)"},
      {"no images \xff here", "no images \xff here"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_image_sources(c.in), c.out) << c.in;
}

}  // namespace
