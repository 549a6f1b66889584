#pragma once
// The promotion side of a broker node: an upload into the renderer or the
// audio engine in progress, the shared device allocation once the resource is
// resident there, and the budget reservations both hold. The promotion
// back-end owns what the upload and the resident handle are; the broker only
// holds and drops them. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>

#include "qorv_residency/budget.h"

namespace qorv_residency {

// An upload in progress. Dropping it stops and frees it on the device.
class DeviceUpload {
 public:
  virtual ~DeviceUpload() = default;
};

// A resource resident on a device. Dropping it frees the device resource.
class DeviceResident {
 public:
  virtual ~DeviceResident() = default;
};

// A finished promotion: the resident handle and the budget bytes it holds
// while anyone (the broker, a pin) still uses it.
struct DeviceAllocation {
  std::unique_ptr<DeviceResident> resident;
  std::optional<Reservation> device_reservation;   // on the device-bytes budget
  std::optional<Reservation> staging_reservation;  // on the source-bytes budget
};

struct DeviceEntry {
  std::unique_ptr<DeviceUpload> upload;  // present while an upload is in progress
  std::shared_ptr<DeviceAllocation> allocation;
  std::optional<Reservation> device_reservation;
  std::optional<Reservation> staging_reservation;
  // Asks the promotion passes to take the entry down (demand ended during an
  // upload, or promotion failed).
  bool abandon = false;

  bool uploading() const { return upload != nullptr; }
};

// What the broker needs to know of the promotion back-end when it admits a
// request: which devices it holds and what a model upload stages.
class HostPromotionBackend {
 public:
  virtual ~HostPromotionBackend() = default;
  virtual bool has_model_device() const = 0;
  virtual bool has_audio_device() const = 0;
  // Source bytes staged by one model upload (the first model upload size).
  virtual std::uint64_t model_staging_bytes() const = 0;
};

// Staging bytes of a sound upload while the audio device is held.
inline constexpr std::uint64_t kSoundStagingBytes = 65536;

}  // namespace qorv_residency
