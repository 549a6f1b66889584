#pragma once
// Where the bytes of a resource come from: a host resource kind and a locator
// text resolved under it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veva_varu/inline_text.h"

namespace qorv_residency {

class ResourceSource {
 public:
  static constexpr std::size_t kMaxLocatorBytes = 4096;

  // The absent source (kind 0), used only by dependency groups.
  ResourceSource() = default;

  // A source of host kind `kind` (non-zero) and `locator`: 1 to 4,096 bytes of
  // UTF-8 without leading or trailing Unicode white space, without control
  // characters (U+0000..U+001F, U+007F..U+009F) and without a backslash. Inner
  // spaces and non-ASCII characters are allowed. Nothing for anything else.
  static std::optional<ResourceSource> try_new(std::uint32_t kind, std::string_view locator);

  // The host resource kind; 0 means there is no source.
  std::uint32_t kind() const { return kind_; }
  bool is_present() const { return kind_ != 0; }
  // The validated locator text (empty for the absent source).
  std::string_view locator() const { return locator_.as_str(); }

  friend bool operator==(const ResourceSource&, const ResourceSource&) = default;

 private:
  std::uint32_t kind_ = 0;
  veva_varu::InlineText<kMaxLocatorBytes> locator_;
};

}  // namespace qorv_residency
