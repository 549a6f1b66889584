#include "qorv_testing/virtual_screen.h"

#include <signal.h>

#include <stdexcept>

#include "qorv_testing/process.h"

namespace qorv_testing {

VirtualScreen::VirtualScreen(const unsigned width, const unsigned height) {
  ProcessOptions options;
  // The server picks a free display and writes its number, then a line feed,
  // to the descriptor -displayfd names once it accepts clients.
  options.arguments = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"};
  server_ = std::make_unique<ChildProcess>(options);
  if (!server_->wait_for_output("\n")) {
    throw std::runtime_error("Xvfb did not come up: " + server_->error());
  }
  const std::string& number = server_->output();
  display_ = ":" + number.substr(0, number.find('\n'));
}

VirtualScreen::~VirtualScreen() {
  server_->signal(SIGTERM);
  server_->wait();
}

}  // namespace qorv_testing
