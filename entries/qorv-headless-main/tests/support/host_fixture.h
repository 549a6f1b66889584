#pragma once
// A real application host running the stub server application, started with
// a launch record from the real encoder: what the in-process tests of the
// drive loop and the commands drive.
#include <cstdint>
#include <memory>
#include <optional>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_headless/run_state.h"
#include "qorv_native/host_context.h"
#include "qorv_testing/environment.h"

namespace qorv_headless_testing {

class StubHost {
 public:
  // `advance` replaces the entry's residency advance when given.
  explicit StubHost(std::uint32_t mode = qorv_headless::launch_mode::kListen,
                    qorv_entry_abi::AdvanceResidencyFunction advance = nullptr);
  ~StubHost();
  StubHost(const StubHost&) = delete;
  StubHost& operator=(const StubHost&) = delete;

  qorv_native::ApplicationHostContext* host() { return host_.get(); }
  bool started() const { return started_; }

 private:
  qorv_testing::ScratchDirectory home_;
  qorv_testing::ScopedEnvironment environment_;
  qorv_entry_abi::EntryConstructor constructor_;
  // The host keeps both by reference while the application runs.
  std::optional<qorv_entry_abi::RawApplicationDescriptorV1> descriptor_;
  std::optional<qorv_entry_abi::ApplicationEntryTableV1> entry_;
  std::unique_ptr<qorv_native::ApplicationHostContext> host_;
  bool started_ = false;
};

}  // namespace qorv_headless_testing
