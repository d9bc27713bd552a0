// The welcome window (and its settings mode): a page of its own, served on
// 127.0.0.1, from which the user opens a document in a new viewer.
#pragma once

#include <string>

#include "platform/webview.h"
#include "result.h"

namespace quorel {

// Settings mode opens the page with its settings dialog shown. Gives a
// start-up error, or never returns (the process ends with the window).
Result<int> run_welcome(bool settings);

// The page address: "/?bound=1" or "0", then "&settings=1" in settings mode,
// then "&key=" and the token that opens the page.
std::string welcome_page_url(unsigned port, bool bound, bool settings, const std::string& token);

// One message of the welcome page. Opening a document starts a viewer for it
// and ends this process; an unknown message ends it too.
void handle_welcome_ipc(platform::WebWindow& window, const std::string& message);

// Drops of files: the first Markdown file is handed to a new viewer. Always handled.
bool on_welcome_drop(const platform::DropEvent& event);

}  // namespace quorel
