#pragma once
// What the toolkit's fuzz targets share: the byte reader that turns the
// fuzzer's input into choices, and the check that stops on a broken rule.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace ui_fuzz {

// Stops the run so the fuzzer keeps the input.
inline void require(bool condition) {
  if (!condition) std::abort();
}

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // The next byte, 0 once they are used up.
  std::uint8_t next() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  bool more() const { return at_ < bytes_.size(); }
  template <typename T, std::size_t N>
  T pick(const std::array<T, N>& table) {
    return table[next() % N];
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace ui_fuzz
