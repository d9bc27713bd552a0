#include "cli.h"

int main(int argc, char** argv) { return quorel::run_main(argc, argv); }
