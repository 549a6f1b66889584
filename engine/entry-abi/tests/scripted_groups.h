#pragma once
// Helpers of the tests that script one group of the host-services table:
// a host function stored in its slot, and a RawProductHost over a table
// that holds only that group.
#include <span>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi::scripted {

template <typename F>
HostFunction fn(F f) {
  return reinterpret_cast<HostFunction>(f);
}

// A host whose table holds `group` with `functions` and `context`, at the
// group's full size; a table without groups when `functions` is empty.
inline RawProductHost host_with(qorv_host_api::HostGroup group, void* context,
                                std::span<const HostFunction> functions) {
  HostServicesTableV1 table;
  if (!functions.empty()) {
    table.write_group(group, 1, qorv_host_api::host_group_layout(group).size(), context, functions);
  }
  return std::move(*RawProductHost::read(table.data()));
}

}  // namespace qorv_entry_abi::scripted
