#pragma once
// ProductApplication: what every application implements. The entry functions
// call it on the native host's main thread with the application's own host.
#include <cstdint>
#include <expected>

#include "qorv_host_api/product_host.h"

namespace qorv_host_api {

class ProductApplication {
 public:
  // Called once, after creation. An error code is reported to the host as an
  // application error.
  virtual std::expected<void, std::uint32_t> initialize(ProductHost& host) = 0;
  // Called once per frame: `time_seconds` since an arbitrary start, and the
  // frame delta in seconds (finite, not negative).
  virtual std::expected<void, std::uint32_t> update(ProductHost& host, double time_seconds, float delta_seconds) = 0;
  // Called once before the application is destroyed, also after a failure.
  virtual void shutdown(ProductHost& host) = 0;

 protected:
  // The entry destroys the concrete type; a destructor that throws is caught
  // there like any other failure inside the application.
  ~ProductApplication() = default;
};

}  // namespace qorv_host_api
