#pragma once
// The statuses the residency preparation workers report for a reader of
// resource bytes, and the cancellation callback those readers poll.
#include <cstdint>
#include <string_view>

namespace qorv_presentation {

enum class ResidencyStatus : std::uint32_t {
  Limit = 1,      // an allocation failed, an output buffer is full, or the input is above its size limit
  Invalid = 7,    // the bytes are not a valid resource
  Cancelled = 8,  // the cancellation callback asked to stop
};

// Fixed English text of the status.
std::string_view message(ResidencyStatus status);

// The job's cancellation callback: `poll(context)` returns true once the job
// is to stop. A null `poll` never stops. Called on the worker's thread.
struct Cancellation {
  bool (*poll)(void* context) = nullptr;
  void* context = nullptr;

  bool should_stop() const { return poll != nullptr && poll(context); }
};

}  // namespace qorv_presentation
