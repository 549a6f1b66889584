/*
 * Keeps a service class per thread; the first restore fixes that thread's baseline, taking the
 * default if the class is unspecified, and later restores return to it.
 */
#include "qorv_residency/service_class.h"

#include <optional>

namespace qorv_residency::service_class {

namespace {
thread_local ServiceClass t_current;
thread_local std::optional<ServiceClass> t_baseline;
}  // namespace

ServiceClass current() { return t_current; }

void set(ServiceClass service_class) { t_current = service_class; }

void restore_baseline() {
  const ServiceClass now = current();
  if (!t_baseline) t_baseline = now.value == kUnspecified ? ServiceClass{kDefault, 0} : now;
  if (now != *t_baseline) set(*t_baseline);
}

}  // namespace qorv_residency::service_class
