/*
 * Holds a secret in a heap block of its own, copied from the caller and moved without duplicating
 * the bytes. clear overwrites the block before freeing it, and move assignment goes through clear
 * first.
 */
#include "veva_varu/secret_bytes.h"

#include <cstring>
#include <utility>

#include "veva_varu/secret_retirement.h"

namespace veva_varu {

std::optional<SecretBytes> SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxBytes) return std::nullopt;
  if (bytes.empty()) return SecretBytes{};
  auto block = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return SecretBytes(std::move(block), bytes.size());
}

std::optional<SecretBytes> SecretBytes::copy_of(std::string_view text) {
  return copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Moving the pointer empties it in the source but would leave the size behind, so the size is
// reset explicitly.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this test a self-move would wipe the secret.
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::clear() noexcept {
  // Must run before the reset, while both block and size are still valid.
  if (bytes_) zero_secret_bytes({bytes_.get(), size_});
  bytes_.reset();
  size_ = 0;
}

}  // namespace veva_varu
