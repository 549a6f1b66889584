#pragma once
// Secrets read through the host: the reference that names one and the owned
// value that holds its bytes until it is dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qorv_host_api {

// Selects only the wording of the host's diagnostic.
enum class SecretKind : std::uint32_t { Generic = 1, JoinTicket = 2, PacketKey = 3 };

// Where the host finds a secret: "env:" and a variable name. The host checks
// the form; the text is borrowed and must outlive the reference.
struct SecretReference {
  std::string_view locator;
  SecretKind kind = SecretKind::Generic;
};

// Overwrites `bytes` with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

// An owned secret of 1 to 4,096 bytes. Move-only; the bytes are overwritten
// with zeros when the value is dropped (or moved from and then dropped).
class SecretValue {
 public:
  static constexpr std::size_t kMaxBytes = 4096;

  // Takes `bytes` (new[]-allocated, `size` long) over.
  SecretValue(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}
  SecretValue(SecretValue&& other) noexcept;
  SecretValue& operator=(SecretValue&& other) noexcept;
  SecretValue(const SecretValue&) = delete;
  SecretValue& operator=(const SecretValue&) = delete;
  ~SecretValue();

  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  void clear();
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace qorv_host_api
