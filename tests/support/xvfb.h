// A private X server (Xvfb) for tests that show real windows.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorel::test {

// Starts Xvfb on a free display found through -displayfd and points DISPLAY
// at it (WAYLAND_DISPLAY is cleared). Stopped when the object goes away.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // True when Xvfb is not on PATH (tests skip then).
  bool missing() const { return missing_; }
  // Empty once the server runs; else why it does not.
  const std::string& failure() const { return failure_; }
  // The display number, as in ":<number>".
  const std::string& number() const { return number_; }

 private:
  pid_t pid_ = -1;
  bool missing_ = false;
  std::string failure_;
  std::string number_;
};

}  // namespace quorel::test
