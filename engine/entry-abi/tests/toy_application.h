#pragma once
// A small application for driving the real entry table, session and host
// context in tests. Every call is recorded; a fault switch makes one call fail
// with an error code or throw.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_host_api/product_application.h"

namespace toy {

enum class Fault {
  None,
  ConstructThrows,
  ConstructOutOfMemory,  // std::bad_alloc from the constructor
  InitializeError,   // returns error code 41
  InitializeThrows,
  UpdateError,       // returns error code 42 on the given frame
  UpdateThrows,
  UpdateOutOfMemory,  // std::bad_alloc on the given frame
  ShutdownThrows,
  DestroyThrows,
};

// What the toy saw; reset by each test.
struct Journal {
  Fault fault = Fault::None;
  int fault_frame = 0;          // the update (1-based) that fails
  std::vector<std::string> calls;
  int live = 0;                 // applications alive
  std::uint64_t first_clock = 0;
  std::uint64_t last_clock = 0;
  int updates = 0;
  double last_time = 0.0;

  void reset() { *this = Journal{}; }
};

inline Journal journal;

class ToyApplication final : public qorv_host_api::ProductApplication {
 public:
  ToyApplication() {
    if (journal.fault == Fault::ConstructThrows) throw std::runtime_error("toy construction failed");
    if (journal.fault == Fault::ConstructOutOfMemory) throw std::bad_alloc();
    ++journal.live;
    journal.calls.push_back("construct");
  }
  // May throw when the destroy fault is set: the entry catches it.
  ~ToyApplication() noexcept(false) {
    --journal.live;
    journal.calls.push_back("drop");
    if (journal.fault == Fault::DestroyThrows) throw std::runtime_error("toy drop failed");
  }

  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    journal.calls.push_back("initialize");
    journal.first_clock = host.monotonic_nanoseconds();
    if (journal.fault == Fault::InitializeError) return std::unexpected(41u);
    if (journal.fault == Fault::InitializeThrows) throw std::runtime_error("toy initialize failed");
    return {};
  }

  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double time_seconds,
                                            float delta_seconds) override {
    ++journal.updates;
    journal.last_time = time_seconds;
    const std::uint64_t now = host.monotonic_nanoseconds();
    if (now < journal.last_clock) return std::unexpected(99u);  // the host's clock went backwards
    journal.last_clock = now;
    if (delta_seconds < 0.0f) return std::unexpected(98u);
    if (journal.updates == journal.fault_frame) {
      if (journal.fault == Fault::UpdateError) return std::unexpected(42u);
      if (journal.fault == Fault::UpdateThrows) throw std::runtime_error("toy update failed");
      if (journal.fault == Fault::UpdateOutOfMemory) throw std::bad_alloc();
    }
    return {};
  }

  void shutdown(qorv_host_api::ProductHost&) override {
    journal.calls.push_back("shutdown");
    if (journal.fault == Fault::ShutdownThrows) throw std::runtime_error("toy shutdown failed");
  }

 private:
  std::vector<int> scratch_ = std::vector<int>(64);  // heap memory that must be freed with the block
};

}  // namespace toy
