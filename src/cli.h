// Program entry: the command line and its dispatch.
#pragma once

namespace quorel {

int run_main(int argc, char** argv);
void print_cli_help();

}  // namespace quorel
