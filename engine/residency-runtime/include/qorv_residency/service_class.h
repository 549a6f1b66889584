#pragma once
// The quality-of-service class of the calling thread as residency keeps it: a
// per-thread record of a class and a relative priority. The sound decoder
// lowers its worker to the background class while it decodes and the worker
// restores its baseline before each job. This platform has no such classes,
// so reading and setting the record cannot fail.
#include <cstdint>

namespace qorv_residency::service_class {

inline constexpr std::uint8_t kUnspecified = 0;
inline constexpr std::uint8_t kBackground = 9;
inline constexpr std::uint8_t kDefault = 21;

struct ServiceClass {
  std::uint8_t value = kUnspecified;
  int relative_priority = 0;
  friend bool operator==(const ServiceClass&, const ServiceClass&) = default;
};

// The calling thread's class (unspecified until something sets it).
ServiceClass current();
void set(ServiceClass service_class);
// Sets the calling thread's baseline again where it differs. The baseline is
// fixed the first time this runs on a thread: the class then current, or the
// default class with priority 0 when it is unspecified.
void restore_baseline();

}  // namespace qorv_residency::service_class
