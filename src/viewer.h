// The viewer: one document in its window, served on 127.0.0.1.
#pragma once

#include <filesystem>

#include "result.h"

namespace quorel {

// Runs the viewer for a document; gives the exit status or a start-up error.
Result<int> run_viewer(const std::filesystem::path& md_file);

}  // namespace quorel
