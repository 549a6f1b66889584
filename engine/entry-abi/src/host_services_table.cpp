/*
 * Builds a host-services table as raw bytes, with a header, a clock entry and function groups at
 * the offsets their layouts give. The constructor writes the standard header, and the setters then
 * overwrite parts of the same byte array, so the last write to a place wins. Versions and sizes
 * are stored as passed; only function counts and indexes are checked against the layout.
 */
#include "qorv_entry_abi/host_services_table.h"

#include <algorithm>

#include "qorv_entry_abi/boundary_bytes.h"
#include "veva_varu/panic.h"

namespace qorv_entry_abi {

using qorv_host_api::host_group_layout;

HostServicesTableV1::HostServicesTableV1() {
  set_header(qorv_host_api::kHostServicesTableVersion, qorv_host_api::kHostServicesTableSize);
}

void HostServicesTableV1::set_header(std::uint32_t version, std::uint32_t declared_size) {
  bytes::store_u32(bytes_.data(), 0, version);
  bytes::store_u32(bytes_.data(), 4, declared_size);
}

void HostServicesTableV1::set_clock(void* context, RawProductHost::ClockFunction function) {
  bytes::store_pointer(bytes_.data(), qorv_host_api::kClockContextOffset, context);
  bytes::store_function(bytes_.data(), qorv_host_api::kClockFunctionOffset, function);
}

void HostServicesTableV1::write_group(qorv_host_api::HostGroup group, std::uint32_t version, std::uint32_t size,
                                      void* context, std::span<const HostFunction> functions) {
  const auto& g = host_group_layout(group);
  if (functions.size() > g.function_count) veva_varu::panic("host group function count exceeds its layout");
  // Slots beyond the given functions end up null. Rewriting a three-function group with two
  // functions therefore does not keep the old third one.
  clear_group(group);
  bytes::store_u32(bytes_.data(), g.offset, version);
  bytes::store_u32(bytes_.data(), g.offset + 4, size);
  bytes::store_pointer(bytes_.data(), g.offset + 8, context);
  for (std::size_t i = 0; i < functions.size(); ++i) {
    bytes::store_function(bytes_.data(), g.function_offset(static_cast<std::uint32_t>(i)), functions[i]);
  }
}

void HostServicesTableV1::write_function(qorv_host_api::HostGroup group, std::size_t index, HostFunction function) {
  const auto& g = host_group_layout(group);
  // Only the one slot changes, so the group's header must come from write_group, which has to run
  // first because it clears the slots.
  if (index >= g.function_count) veva_varu::panic("host group function index beyond its layout");
  bytes::store_function(bytes_.data(), g.function_offset(static_cast<std::uint32_t>(index)), function);
}

void HostServicesTableV1::clear_group(qorv_host_api::HostGroup group) {
  const auto& g = host_group_layout(group);
  std::fill_n(bytes_.begin() + g.offset, g.size(), std::uint8_t{0});
}

}  // namespace qorv_entry_abi
