/*
 * Turns the arguments, descriptor and function set into raw C forms, calls the product's run
 * function with them and maps its result to an exit code.
 */
#include "qorv_entry_abi/entry_point.h"

#include <limits>
#include <vector>

namespace qorv_entry_abi {

int run_entry(std::span<const std::string> arguments, const ApplicationDescriptor& descriptor,
              const EntryFunctions& functions, ProductRunFunction run) noexcept {
  if (arguments.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return kExitBadArguments;
  for (const std::string& argument : arguments) {
    // A C string ends at its first NUL, so such an argument would arrive cut short.
    if (argument.find('\0') != std::string::npos) return kExitBadArguments;
  }
  const RawApplicationDescriptorV1 raw = RawApplicationDescriptorV1::from(descriptor);
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const ApplicationEntryTableV1 entry = ApplicationEntryTableV1::encode(functions);
  const std::int32_t result = run(raw.data(), entry.data(), static_cast<std::int32_t>(arguments.size()), argv.data());
  // Results 0 to 255 pass through; -1 and 256 both become 1.
  return result >= 0 && result < 256 ? result : 1;
}

}  // namespace qorv_entry_abi
