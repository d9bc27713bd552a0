// Message boxes.
#pragma once

#include <string>

namespace quorel::platform {

// Whether a graphical display can be used (GTK initialises).
bool display_available();

// A warning box with Yes and No, kept above other windows. Without a display
// the texts go to standard error and the answer is No.
bool warning_yes_no(const std::string& title, const std::string& message);

}  // namespace quorel::platform
