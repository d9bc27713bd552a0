#include "viewer.h"

#include <cstdio>

namespace quorel {

Result<int> run_viewer(const std::filesystem::path& md_file) {
  std::fprintf(stderr, "quorel: the viewer is not available in this build yet (%s)\n", md_file.c_str());
  return 0;
}

}  // namespace quorel
