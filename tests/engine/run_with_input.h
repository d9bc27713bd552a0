// Runs a shell command with its standard input from a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The command's standard output (with standard error joined when `with_stderr`).
inline std::string run_with_input(const std::string& command, const std::string& input, bool with_stderr = false) {
  char path[] = "/tmp/engine_cli_inXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  std::string cmd = command + " < " + path + (with_stderr ? " 2>&1" : "");
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  remove(path);
  return out;
}
