#pragma once
// SecretBytes: the one owned buffer for secret material that travels as
// bytes or text (a bearer token, a join ticket, a packet key), from the
// reader's first copy to its last holder. Move-only; its bytes are
// overwritten with zeros (zero_secret_bytes) whenever it is dropped,
// replaced or cleared, so no path that lets go of it leaves a copy behind.
// The storage is one heap block sized at creation; holders that must wipe
// through the host (cleanse_secret) may also do so via mutable_bytes().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace veva_varu {

class SecretBytes {
 public:
  // The longest secret held (the host's secret limit).
  static constexpr std::size_t kMaxBytes = 4096;

  // Empty: no block.
  SecretBytes() = default;
  // A copy of `bytes` (at most kMaxBytes), or nothing when longer. The
  // caller still wipes its own source.
  static std::optional<SecretBytes> copy_of(std::span<const std::uint8_t> bytes);
  static std::optional<SecretBytes> copy_of(std::string_view text);
  // Takes `bytes` (new[]-allocated, `size` long) over, as the host's secret
  // reads hand them.
  static SecretBytes adopt(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size) {
    return SecretBytes(std::move(bytes), size);
  }

  SecretBytes(SecretBytes&& other) noexcept;
  // Wipes the held bytes before taking the other's.
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }

  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
  std::span<std::uint8_t> mutable_bytes() { return {bytes_.get(), size_}; }
  // The bytes as text (for tokens and tickets, which are ASCII).
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Zeroes the bytes, frees the block and leaves the value empty.
  void clear() noexcept;

 private:
  SecretBytes(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace veva_varu
