#include "qorv_host_api/secret_values.h"

#include <utility>

namespace qorv_host_api {

void wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

SecretValue::SecretValue(SecretValue&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretValue& SecretValue::operator=(SecretValue&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretValue::~SecretValue() { clear(); }

void SecretValue::clear() {
  if (bytes_) wipe({bytes_.get(), size_});
  bytes_.reset();
  size_ = 0;
}

}  // namespace qorv_host_api
