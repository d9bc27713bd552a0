#include "welcome.h"

#include <cstdio>

namespace quorel {

Result<int> run_welcome(bool settings) {
  std::fprintf(stderr, "quorel: the welcome window is not available in this build yet%s\n",
               settings ? " (settings)" : "");
  return 0;
}

}  // namespace quorel
