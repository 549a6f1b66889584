#pragma once
// The host-services table in its boundary form (layout in
// qorv_host_api/host_services_layout.h). The native host fills one at start;
// RawProductHost::read is its reader.
#include <array>
#include <cstdint>
#include <span>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/host_services_layout.h"

namespace qorv_entry_abi {

class HostServicesTableV1 {
 public:
  // An all-zero table with the header {1, 1200}.
  HostServicesTableV1();

  void set_header(std::uint32_t version, std::uint32_t declared_size);
  void set_clock(void* context, RawProductHost::ClockFunction function);
  // Writes one group: its header, context and up to its layout's number of
  // functions (the rest stay zero).
  void write_group(qorv_host_api::HostGroup group, std::uint32_t version, std::uint32_t size, void* context,
                   std::span<const HostFunction> functions);
  // Writes one function slot of a group, leaving the rest of the group as is.
  void write_function(qorv_host_api::HostGroup group, std::size_t index, HostFunction function);
  // Zeroes a group whole: version, size, context and functions.
  void clear_group(qorv_host_api::HostGroup group);

  const void* data() const { return bytes_.data(); }
  std::span<const std::uint8_t, qorv_host_api::kHostServicesTableSize> bytes() const { return bytes_; }

 private:
  alignas(8) std::array<std::uint8_t, qorv_host_api::kHostServicesTableSize> bytes_{};
};

static_assert(sizeof(HostServicesTableV1) == qorv_host_api::kHostServicesTableSize);

}  // namespace qorv_entry_abi
