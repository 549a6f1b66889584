#pragma once
// What the session security tests share: the logic's PacketCrypto over the
// real host functions (OpenSSL underneath), a recording wrapper that notes
// every buffer handed to the host and every cleanse, and byte helpers.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/product_host.h"
#include "qorv_native/network_service.h"
#include "veva_varu/hex.h"
#include "veva_varu/secret_retirement.h"

namespace session_test {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using qorv_host_api::PacketCryptoError;

// RawProductHost over the native packet-crypto functions.
inline qorv_entry_abi::RawProductHost real_host() {
  const auto table = qorv_native::network_services_table();
  return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
}

// RawProductHost over a table that offers no service at all.
inline qorv_entry_abi::RawProductHost empty_host() {
  const qorv_entry_abi::HostServicesTableV1 table;
  return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
}

inline Bytes hex(std::string_view text) { return *veva_varu::hex::decode_lower(text); }
inline std::string hex_of(std::span<const std::uint8_t> bytes) { return veva_varu::hex::encode(bytes); }
inline Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex_text) {
  const Bytes bytes = hex(hex_text);
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}
inline bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

// HMAC-SHA-256 under `key`, through the real host, of a message framed here
// by hand: the label, then per part 0x00, its length in decimal, 0x00 and
// its bytes. A reference the proofs are checked against.
inline std::string reference_mac(std::span<const std::uint8_t> key, std::string_view label,
                                 const std::vector<std::string>& parts) {
  std::string message(label);
  for (const std::string& part : parts) {
    message += '\0';
    message += std::to_string(part.size());
    message += '\0';
    message += part;
  }
  auto host = real_host();
  std::array<std::uint8_t, 32> mac{};
  const Bytes bytes = ascii(message);
  if (!host.hmac_sha256(key, bytes, mac)) return "hmac failed";
  return hex_of(mac);
}

// A buffer by address and length.
struct Range {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  friend bool operator==(const Range&, const Range&) = default;
};
inline Range range_of(std::span<const std::uint8_t> bytes) { return {bytes.data(), bytes.size()}; }

// Forwards every operation to another PacketCrypto and records, per call,
// the buffers it was given by role ("message", "out", "key material", "salt",
// "info", "tag", "plaintext", ...), and every buffer cleansed. Any one
// operation ("hmac", "hkdf", "generate", "x25519", "seal", "open",
// "compare") can be made to fail once before it reaches the host: its
// outputs are zeroed as the host would leave them and the error returned.
// A hook can run inside aead_open.
class RecordingCrypto final : public qorv_host_api::PacketCrypto {
 public:
  struct Call {
    std::string operation;
    std::vector<std::pair<std::string, Range>> buffers;

    Range buffer(std::string_view role) const {
      for (const auto& [name, range] : buffers) {
        if (name == role) return range;
      }
      return {};
    }
  };

  explicit RecordingCrypto(qorv_host_api::PacketCrypto& inner) : inner_(inner) {}

  std::vector<Call> calls;
  std::vector<Range> cleansed;
  // The operation that fails next (once), and how.
  std::optional<std::pair<std::string, PacketCryptoError>> fail_next;
  // Runs inside aead_open after the host has opened.
  std::function<void()> during_open;

  // The calls of one operation, in order.
  std::vector<Call> of(std::string_view operation) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
      if (call.operation == operation) found.push_back(call);
    }
    return found;
  }
  bool was_cleansed(Range range) const { return std::ranges::find(cleansed, range) != cleansed.end(); }

  bool packet_crypto_available() override { return inner_.packet_crypto_available(); }

  std::expected<void, PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> message,
                                                     std::span<std::uint8_t, 32> out) override {
    note("hmac", {{"key", range_of(key)}, {"message", range_of(message)}, {"out", range_of(out)}});
    if (auto failed = failure("hmac", out)) return *failed;
    return inner_.hmac_sha256(key, message, out);
  }
  std::expected<void, PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> key_material,
                                                     std::span<const std::uint8_t> salt,
                                                     std::span<const std::uint8_t> info,
                                                     std::span<std::uint8_t> out) override {
    note("hkdf", {{"key material", range_of(key_material)},
                  {"salt", range_of(salt)},
                  {"info", range_of(info)},
                  {"out", range_of(out)}});
    if (auto failed = failure("hkdf", out)) return *failed;
    return inner_.hkdf_sha256(key_material, salt, info, out);
  }
  std::expected<void, PacketCryptoError> generate_x25519_key_pair(std::span<std::uint8_t, 32> private_key_out,
                                                                  std::span<std::uint8_t, 32> public_key_out) override {
    note("generate", {{"private", range_of(private_key_out)}, {"public", range_of(public_key_out)}});
    if (auto failed = failure("generate", private_key_out, public_key_out)) return *failed;
    return inner_.generate_x25519_key_pair(private_key_out, public_key_out);
  }
  std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, 32> private_key,
                                                std::span<const std::uint8_t, 32> peer_public_key,
                                                std::span<std::uint8_t, 32> shared_out) override {
    note("x25519", {{"private", range_of(private_key)},
                    {"peer", range_of(peer_public_key)},
                    {"out", range_of(shared_out)}});
    if (auto failed = failure("x25519", shared_out)) return *failed;
    return inner_.x25519(private_key, peer_public_key, shared_out);
  }
  std::expected<void, PacketCryptoError> aead_seal(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<std::uint8_t> ciphertext_out,
                                                   std::span<std::uint8_t, 16> tag_out) override {
    note("seal", {{"plaintext", range_of(plaintext)},
                  {"ciphertext", range_of(ciphertext_out)},
                  {"tag", range_of(tag_out)}});
    if (auto failed = failure("seal", ciphertext_out, tag_out)) return *failed;
    return inner_.aead_seal(key, nonce, associated_data, plaintext, ciphertext_out, tag_out);
  }
  std::expected<void, PacketCryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> ciphertext,
                                                   std::span<const std::uint8_t, 16> tag,
                                                   std::span<std::uint8_t> plaintext_out) override {
    note("open", {{"ciphertext", range_of(ciphertext)}, {"plaintext", range_of(plaintext_out)}});
    if (auto failed = failure("open", plaintext_out)) return *failed;
    auto result = inner_.aead_open(key, nonce, associated_data, ciphertext, tag, plaintext_out);
    if (during_open) during_open();
    return result;
  }
  std::expected<bool, PacketCryptoError> constant_time_equal(std::span<const std::uint8_t> first,
                                                             std::span<const std::uint8_t> second) override {
    note("compare", {{"first", range_of(first)}, {"second", range_of(second)}});
    if (auto failed = failure("compare")) return *failed;
    return inner_.constant_time_equal(first, second);
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override {
    cleansed.push_back(range_of(buffer));
    inner_.cleanse_secret(buffer);
  }

 private:
  void note(std::string operation, std::vector<std::pair<std::string, Range>> buffers) {
    calls.push_back({std::move(operation), std::move(buffers)});
  }
  // The injected failure for `operation`, with its outputs zeroed as the
  // host would leave them.
  template <typename... Outputs>
  std::optional<std::unexpected<PacketCryptoError>> failure(std::string_view operation, Outputs... outputs) {
    if (!fail_next || fail_next->first != operation) return std::nullopt;
    const PacketCryptoError error = fail_next->second;
    fail_next.reset();
    (std::ranges::fill(std::span<std::uint8_t>(outputs), std::uint8_t{0}), ...);
    return std::unexpected(error);
  }

  qorv_host_api::PacketCrypto& inner_;
};

// Forwards every crypto operation of `Base` (PacketCrypto, or a test host
// that is one) to another PacketCrypto; `args` construct the base.
template <typename Base>
class ForwardingCryptoOver : public Base {
 public:
  template <typename... Args>
  explicit ForwardingCryptoOver(qorv_host_api::PacketCrypto& inner, Args&&... args)
      : Base(std::forward<Args>(args)...), inner_(inner) {}
  bool packet_crypto_available() override { return forwarded().packet_crypto_available(); }
  std::expected<void, PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> message,
                                                     std::span<std::uint8_t, 32> out) override {
    return forwarded().hmac_sha256(key, message, out);
  }
  std::expected<void, PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> key_material,
                                                     std::span<const std::uint8_t> salt,
                                                     std::span<const std::uint8_t> info,
                                                     std::span<std::uint8_t> out) override {
    return forwarded().hkdf_sha256(key_material, salt, info, out);
  }
  std::expected<void, PacketCryptoError> generate_x25519_key_pair(std::span<std::uint8_t, 32> private_key_out,
                                                                  std::span<std::uint8_t, 32> public_key_out) override {
    return forwarded().generate_x25519_key_pair(private_key_out, public_key_out);
  }
  std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, 32> private_key,
                                                std::span<const std::uint8_t, 32> peer_public_key,
                                                std::span<std::uint8_t, 32> shared_out) override {
    return forwarded().x25519(private_key, peer_public_key, shared_out);
  }
  std::expected<void, PacketCryptoError> aead_seal(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<std::uint8_t> ciphertext_out,
                                                   std::span<std::uint8_t, 16> tag_out) override {
    return forwarded().aead_seal(key, nonce, associated_data, plaintext, ciphertext_out, tag_out);
  }
  std::expected<void, PacketCryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                                   std::span<const std::uint8_t, 12> nonce,
                                                   std::span<const std::uint8_t> associated_data,
                                                   std::span<const std::uint8_t> ciphertext,
                                                   std::span<const std::uint8_t, 16> tag,
                                                   std::span<std::uint8_t> plaintext_out) override {
    return forwarded().aead_open(key, nonce, associated_data, ciphertext, tag, plaintext_out);
  }
  std::expected<bool, PacketCryptoError> constant_time_equal(std::span<const std::uint8_t> first,
                                                             std::span<const std::uint8_t> second) override {
    return forwarded().constant_time_equal(first, second);
  }
  void cleanse_secret(std::span<std::uint8_t> buffer) override { forwarded().cleanse_secret(buffer); }

 protected:
  // Where the operations go; a host may switch it (to a recording wrapper,
  // say) by overriding this.
  virtual qorv_host_api::PacketCrypto& forwarded() { return inner_; }

  qorv_host_api::PacketCrypto& inner_;
};

// Forwards every operation to another PacketCrypto; a test host derives
// from it and overrides the one operation it changes.
class ForwardingCrypto : public ForwardingCryptoOver<qorv_host_api::PacketCrypto> {
 public:
  explicit ForwardingCrypto(qorv_host_api::PacketCrypto& inner) : ForwardingCryptoOver(inner) {}
};

// Collects the names of secret-holding values dropped unretired while it
// lives (in any build), and restores the previous handler afterwards. A
// fixture member: tests expect reports() to stay empty.
class UnretiredSecretWatch {
 public:
  UnretiredSecretWatch() : previous_(veva_varu::set_unretired_secret_handler(&record)) { reports().clear(); }
  ~UnretiredSecretWatch() { veva_varu::set_unretired_secret_handler(previous_); }
  UnretiredSecretWatch(const UnretiredSecretWatch&) = delete;
  UnretiredSecretWatch& operator=(const UnretiredSecretWatch&) = delete;

  static std::vector<std::string>& reports() {
    static std::vector<std::string> names;
    return names;
  }

 private:
  static void record(std::string_view what) { reports().emplace_back(what); }
  veva_varu::UnretiredSecretHandler previous_;
};

}  // namespace session_test
