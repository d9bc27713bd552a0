// The rendering pipeline around the Markdown engine.
#pragma once

#include <string>
#include <string_view>

namespace quorel {

// The HTML with every relative local image source routed through /_img
// ("/_img?src=" + the percent-encoded decoded source); sources with a scheme,
// sources beginning with "/" and empty sources stay as written.
std::string rewrite_image_sources(std::string_view html);

}  // namespace quorel
