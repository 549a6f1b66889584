#pragma once
// A whole desktop host run in the test's process, as `Game` with no
// options, its standard output and error captured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_native/desktop_host.h"

namespace desktop_tests {

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

template <typename EntryFunctions>
HostRun run_desktop_host(const qorv_entry_abi::ApplicationDescriptor& descriptor, const EntryFunctions& functions) {
  const std::vector<std::string> arguments{"Game"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  HostRun r;
  r.status = qorv_entry_abi::run_entry(arguments, descriptor, functions, &qorvRunGameDesktopV1);
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace desktop_tests
