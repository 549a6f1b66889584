#pragma once
// A virtual X screen of a chosen size for tests that care how big the screen
// is (the GPU tests' own server is 1280 x 1024): Xvfb on the first free
// display, ended when the scope ends.
#include <memory>
#include <string>

namespace qorv_testing {

class ChildProcess;

class VirtualScreen {
 public:
  // Starts Xvfb with one `width` x `height` screen of depth 24; throws
  // std::runtime_error when it does not come up.
  VirtualScreen(unsigned width, unsigned height);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  // The display name to put in DISPLAY, ":<number>".
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace qorv_testing
