// The SHA-256 of every page-library file the program downloads, pinned for
// the exact versions it asks for (the published packages of those versions
// give the same bytes). Keys are the file's place in the cache, relative to
// the local data folder: "mermaid.min.js", "highlight/github.min.css",
// "katex/fonts/KaTeX_Main-Regular.woff2".
//
// visimer has no package to take its digests from here: they are the build
// settings QUOREL_VISIMER_CORE_SHA256 and QUOREL_VISIMER_DOM_SHA256; while a
// setting is empty that file is never downloaded. The editor script is
// pinned to the program's built-in copy, which is what the page runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel {

// Lower-case hex SHA-256 of the file as downloaded; none when nothing is pinned.
std::optional<std::string> pinned_sha256(std::string_view cache_path);
// The same for the file as the cache keeps it, where the download rewrites
// it (katex/katex.min.css with its font addresses); else the download's pin.
std::optional<std::string> pinned_cached_sha256(std::string_view cache_path);

}  // namespace quorel
