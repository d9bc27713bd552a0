#include "library_digests.h"

#include <utility>

#include "page_embed.h"
#include "text_util.h"

namespace quorel {

namespace {

#ifndef QUOREL_VISIMER_CORE_SHA256
#define QUOREL_VISIMER_CORE_SHA256 ""
#endif
#ifndef QUOREL_VISIMER_DOM_SHA256
#define QUOREL_VISIMER_DOM_SHA256 ""
#endif

// mermaid 11.12.0, highlight.js 11.9.0, d3 7.9.0, markmap-view and markmap-lib 0.18.12, KaTeX 0.16.9.
constexpr std::pair<std::string_view, std::string_view> PINNED[] = {
    {"mermaid.min.js", "07e37dfa97b337ccc85365d57eddf99b9706f09db3b59b260d0333b23b343c4b"},
    {"highlight/highlight.min.js", "837a6fa5b0c736b52bbde2b2b6190f305da3fc9ed41681db5321507057b5c846"},
    {"highlight/github.min.css", "3a9a5def8b9c311e5ae43abde85c63133185eed4f0d9f67fea4b00a8308cf066"},
    {"highlight/github-dark.min.css", "9f208d022102b1d0c7aebfecd8e42ca7997d5de636649d2b31ea63093d809019"},
    {"markmap/d3.min.js", "f2094bbf6141b359722c4fe454eb6c4b0f0e42cc10cc7af921fc158fceb86539"},
    {"markmap/markmap-view.min.js", "861eb6d20af18aaa300878d46d695722a73625c58b40f49236af027f18b74e07"},
    {"markmap/markmap-lib.min.js", "edfe321a3fe46e9c0f0af8370145aee180975f243f2242f0f8181ac4273e08e1"},
    {"katex/katex.min.js", "dc84b296ec3e884de093158f760fd9d45b6c7abe58b5381557f4e138f46a58ae"},
    {"katex/katex.min.css", "505d5f829022bb7b4f24dfee0aa1141cd7bba67afe411d1240335f820960b5c3"},
    {"katex/fonts/KaTeX_AMS-Regular.woff2", "0cdd387c9590a1a9f9794560022dbb59654a7d86f187aa0c81495ad42d3a7308"},
    {"katex/fonts/KaTeX_Caligraphic-Bold.woff2", "de7701e42cf1f4cf0b766c03fb27977207eee2f4fd5d76fa82188406da43ea4c"},
    {"katex/fonts/KaTeX_Caligraphic-Regular.woff2", "5d53e70ad607c2352162dec9e0923fb54ecdafaccbf604cd8dcf7d00facb989b"},
    {"katex/fonts/KaTeX_Fraktur-Bold.woff2", "74444efd593c005e3f4573b44524704c0af0a937fe911cca9e94068d0d140d3f"},
    {"katex/fonts/KaTeX_Fraktur-Regular.woff2", "51814d270d06ff0255dba0799994fa4d8c84d11f09951d47595f4abb1f3602dc"},
    {"katex/fonts/KaTeX_Main-Bold.woff2", "0f60d1b897938ec918c8ce073092411baf9438f6739465693ff18b0f9d20b021"},
    {"katex/fonts/KaTeX_Main-BoldItalic.woff2", "99cd42a3c072d918f2f44984a807cf7aa16e13545fd0875fc07c6c65f99e715b"},
    {"katex/fonts/KaTeX_Main-Italic.woff2", "97479ca6cce906abc961ecac96faa5f9ca2e61b8e7670d475826bcdee9a7c267"},
    {"katex/fonts/KaTeX_Main-Regular.woff2", "c2342cd8b869e01752a9321dc17213fc40d4d04c79688c1d43f2cf316abd7866"},
    {"katex/fonts/KaTeX_Math-BoldItalic.woff2", "dc47344dbb6cb5b655c8460d561f4df5f501b90c804ad3c6cec65fe322351ab1"},
    {"katex/fonts/KaTeX_Math-Italic.woff2", "7af58c5ec8f132a2ddde9027c6d7814decce4d3b822a11192a42a20e2e973264"},
    {"katex/fonts/KaTeX_SansSerif-Bold.woff2", "e99ae51144bf1232efcc1bfe5add36262c6866b0faab24fa75740e1b98577a62"},
    {"katex/fonts/KaTeX_SansSerif-Italic.woff2", "00b26ac825e2095056396e0553b8ac26d3f8ad158c3826e28b4c45b385c4714a"},
    {"katex/fonts/KaTeX_SansSerif-Regular.woff2", "68e8c73ef42afd3ccec58bf0fba302cce448938e7fc020a5e31f8a952eee1342"},
    {"katex/fonts/KaTeX_Script-Regular.woff2", "036d4e95149b69ff9bcc0cd55771efeb25ffa3947293e69acd78d5ac328c684b"},
    {"katex/fonts/KaTeX_Size1-Regular.woff2", "6b47c40166b6dbe21a5dfca7718413f2147fd2399be1ba605d8ad39cedf25dfe"},
    {"katex/fonts/KaTeX_Size2-Regular.woff2", "d04c54219f9eaec6d4d4fd42dfb28785975a4794d6b2fc71e566b9cd6db842dd"},
    {"katex/fonts/KaTeX_Size3-Regular.woff2", "73d591271b1604960cb10bb90fee021670af7297017e0e98480b332d11f51995"},
    {"katex/fonts/KaTeX_Size4-Regular.woff2", "a4af7d414440a1c1790825cfb700cf9cf43b0f2c4b04f0ebc523011ad9853ec0"},
    {"katex/fonts/KaTeX_Typewriter-Regular.woff2", "71d517d67827787cfabdf186914cc3358eda539e37931941f2b2fd4a21f68c0b"},
    {"visimer/core.js", QUOREL_VISIMER_CORE_SHA256},
    {"visimer/dom.js", QUOREL_VISIMER_DOM_SHA256},
};

// katex.min.css after the download's font rewrite.
constexpr std::string_view KATEX_CSS_CACHED = "c71c120804968759744043f183b0589f7dea351c0bf7e3f3febbaf26d1df9237";

}  // namespace

std::optional<std::string> pinned_sha256(std::string_view cache_path) {
  if (cache_path == "editor/quorel-editor.js") return sha256_hex_of(embedded::page_editor_js());
  for (const auto& [path, digest] : PINNED) {
    if (path == cache_path) {
      if (digest.empty()) return std::nullopt;
      return std::string(digest);
    }
  }
  return std::nullopt;
}

std::optional<std::string> pinned_cached_sha256(std::string_view cache_path) {
  if (cache_path == "katex/katex.min.css") return std::string(KATEX_CSS_CACHED);
  return pinned_sha256(cache_path);
}

}  // namespace quorel
