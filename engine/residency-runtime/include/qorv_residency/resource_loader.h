#pragma once
// What a preparation worker needs of the loader: where it reads source bytes,
// whether it prepares sounds, and the preparation of the bytes it read. One
// loader is shared by every worker of a session and called from all of them
// at once; it holds nothing mutable of its own.
#include <atomic>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_residency/prepared_value.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_spec.h"
#include "qorv_residency/work_event.h"

namespace qorv_residency {

class ModelSourceOwner;

// A prepared value and its size in bytes (0 for groups).
struct LoadedValue {
  PreparedValue value;
  std::uint64_t size = 0;
};

class ResourceLoader {
 public:
  virtual ~ResourceLoader() = default;
  // The owner of the granted source the worker reads each job's bytes from.
  virtual const ModelSourceOwner& source_owner() const = 0;
  // True when the loader owns an audio preparation table; the worker then
  // restores its thread's service class before each job.
  virtual bool prepares_sounds() const = 0;
  // Prepares the checked source `bytes` of `entry` with its dependencies'
  // values. `cancel` is polled between pieces of work. A fatal failure
  // throws; the worker reports it as WorkerPanic and goes on.
  virtual std::expected<LoadedValue, ResourceError> prepare(const ResourceSpec& entry, std::span<const std::uint8_t> bytes,
                                                            std::span<const Dependency> dependencies,
                                                            const std::atomic<bool>& cancel) const = 0;
};

}  // namespace qorv_residency
