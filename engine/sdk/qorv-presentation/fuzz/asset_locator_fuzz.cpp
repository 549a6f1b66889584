// Asset locators: an accepted locator is stored whole and accepted again
// from its own text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qorv_presentation/asset_locator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_presentation;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto locator = AssetLocator::try_new(text);
  if (!locator) return 0;
  if (locator->as_str() != text) __builtin_trap();
  const auto again = AssetLocator::try_new(locator->as_str());
  if (!again || !(*again == *locator)) __builtin_trap();
  (void)shader_locator(*locator);
  return 0;
}
