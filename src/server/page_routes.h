// The preview page, the document's own files and images, pasted uploads and
// the embedded page assets.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "image_files.h"
#include "server/router.h"

namespace quorel {

struct ServerState;

// GET /, /_title, /_preview/html and the catch-all /*path.
void register_preview_routes(Router& router, const std::shared_ptr<ServerState>& state);
// GET /_img and POST /_edit/asset.
void register_image_routes(Router& router, const std::shared_ptr<ServerState>& state);
// Logo, app icon, translation runtime and editor script.
void register_viewer_asset_routes(Router& router);
// Logo, app icon, translation runtime and the welcome page's script and styles.
void register_welcome_asset_routes(Router& router);

Reply index_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx);
Reply title_handler(const std::shared_ptr<ServerState>& state);
Reply preview_html_handler(const std::shared_ptr<ServerState>& state);
Reply document_file_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx);
Reply image_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx);
Reply edit_asset_handler(const std::shared_ptr<ServerState>& state, const RequestContext& ctx);

Reply logo_png_handler();
Reply app_icon_handler();
Reply i18n_js_handler();
Reply editor_js_handler();
Reply app_css_handler();
Reply welcome_js_handler();
Reply style_css_handler();

// Reads the image every link from `file` leads to into `image`; gives the
// refusal to answer instead (404, or 413 past the size cap) when it cannot be served.
std::optional<Reply> read_image_or_refusal(const std::filesystem::path& file, bool svg_ok, LocalImage& image);

// Adds "X-Content-Type-Options: nosniff".
Reply nosniff(Reply reply);
// A page that carries the token: never stored by a cache, no address sent to
// other origins, and the page-key cookie when one is to be set.
void add_token_page_headers(Reply& reply, const std::string& set_cookie);

}  // namespace quorel
