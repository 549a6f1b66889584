#pragma once
// AssetLocator: a relative path naming a content asset (a model, shader or
// texture), held inline with no allocation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace qorv_presentation {

enum class AssetLocatorErrorKind : std::uint8_t {
  Invalid,   // a refused path
  Capacity,  // longer than the 240 bytes a locator holds
};

struct AssetLocatorError {
  AssetLocatorErrorKind kind = AssetLocatorErrorKind::Invalid;
  std::uint64_t capacity = 0;  // 240 for Capacity, else 0
  bool operator==(const AssetLocatorError&) const = default;
};

// Fixed English text of the error.
std::string_view message(const AssetLocatorError& error);

class AssetLocator {
 public:
  static constexpr std::size_t kCapacity = 240;

  // Accepts a relative path of UTF-8 without a leading or trailing '/', not
  // under the "assets" folder itself (the host adds it), without control
  // bytes, backslashes or DEL, and without empty, "." or ".." segments.
  static std::expected<AssetLocator, AssetLocatorError> try_new(std::string_view text);

  // An empty locator: a placeholder that no push accepts.
  AssetLocator() { bytes_.fill(0); }

  std::string_view as_str() const;
  bool empty() const { return length_ == 0; }
  std::size_t size() const { return static_cast<std::size_t>(length_); }
  // All 240 bytes, zero past size().
  const std::array<char, kCapacity>& raw_bytes() const { return bytes_; }

  friend bool operator==(const AssetLocator& a, const AssetLocator& b) { return a.as_str() == b.as_str(); }

 private:
  std::array<char, kCapacity> bytes_;
  std::uint64_t length_ = 0;
};

// True when the locator names a SPIR-V file: a name, then ".spv" after its
// last dot and nothing else.
bool shader_locator(const AssetLocator& locator);

}  // namespace qorv_presentation
