#include <malloc.h>

#include "cli.h"

int main(int argc, char** argv) {
  // Resident memory stays flat under bursts of connections: one allocator
  // arena instead of one per server thread (each thread keeps its own small
  // cache), and the large buffers of page replies mapped and unmapped on
  // their own instead of staying in the heap.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  return quorel::run_main(argc, argv);
}
