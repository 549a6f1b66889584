#pragma once
// The common part of an executable's entry point: turn the process arguments
// into the boundary form, hand descriptor, entry table and arguments to the
// native host's run function, and turn its result into an exit code.
#include <cstdint>
#include <span>
#include <string>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"

namespace qorv_entry_abi {

// A native host's run function: descriptor (RawApplicationDescriptorV1),
// entry table, argument count and null-terminated argument array; returns the
// process exit status.
using ProductRunFunction = std::int32_t (*)(const void* descriptor, const void* entry, std::int32_t argument_count,
                                            const char* const* arguments);

// Exit code for an argument holding a zero byte, or too many arguments.
inline constexpr int kExitBadArguments = 2;

// Runs `run` over the descriptor and `functions`; returns the run's result
// when it is 0 to 255 and 1 otherwise. Arguments that cannot cross as
// zero-terminated strings end the run with kExitBadArguments before `run` is
// called. Running out of memory here ends the process.
int run_entry(std::span<const std::string> arguments, const ApplicationDescriptor& descriptor,
              const EntryFunctions& functions, ProductRunFunction run) noexcept;

// run_entry with the entry functions of application type A over `constructor`.
template <EntryApplication A>
int run_product_entry(std::span<const std::string> arguments, const ApplicationDescriptor& descriptor,
                      EntryConstructor& constructor, const void* presentation, const void* audio,
                      ProductRunFunction run) {
  return run_entry(arguments, descriptor, product_entry_functions<A>(&constructor, presentation, audio), run);
}

}  // namespace qorv_entry_abi
