// The PacketCrypto operations of RawProductHost. Each follows one order:
// zero the outputs; refuse what the host need not see (InvalidArgument, then
// Capacity); Unavailable without the host function; call it with empty
// optional inputs as null and length 0; on any status but 0 zero the outputs
// again and map the status.
#include <algorithm>
#include <functional>

#include "qorv_entry_abi/network_group.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi {

namespace {

namespace net = network;
using qorv_host_api::HostGroup;
using qorv_host_api::PacketCryptoError;
using Kind = PacketCryptoError::Kind;
using Result = RawProductHost::CryptoResult;

constexpr std::size_t kMax = qorv_host_api::kCryptoMaxInputBytes;
// The host API and the boundary each define an input limit. The checks in this file test kMax for
// both, so the build stops if the two drift apart.
static_assert(kMax == net::kMaxCryptoBytes);

std::unexpected<PacketCryptoError> fail(Kind kind) { return std::unexpected(PacketCryptoError{kind}); }

void zero(std::span<std::uint8_t> bytes) { std::ranges::fill(bytes, std::uint8_t{0}); }

// The data pointer of an empty span may be null or not. Mapping it to null gives the host one
// single form for an input that is not there.
const std::uint8_t* optional_input(std::span<const std::uint8_t> bytes) {
  return bytes.empty() ? nullptr : bytes.data();
}

// Narrows without a check of its own: callers first hold the span, or one of equal size, to kMax.
std::uint32_t length_of(std::span<const std::uint8_t> bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// True when the two ranges share a byte (compared as addresses, which
// std::less orders totally).
bool overlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // An empty range shares no byte with another one, so it is settled before any addresses are
  // compared.
  if (a.empty() || b.empty()) return false;
  const std::less<const std::uint8_t*> before;
  // Two half-open ranges meet when each starts before the other ends. For 100 to 110 and 110 to
  // 120 the second test is 110 < 110, which fails, so adjacent buffers are allowed; a second range
  // starting at 109 would count as overlap.
  return before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size());
}

// Maps a host status; a failure zeroes every output first.
template <typename... Outputs>
Result finish(std::int32_t status, Outputs... outputs) {
  // On success the outputs stay as the host wrote them. On failure each span passed in is wiped,
  // so a caller must list every output that the host may have written in part.
  if (status == net::kOk) return {};
  (zero(outputs), ...);
  return std::unexpected(qorv_host_api::packet_crypto_error_from_status(status));
}

}  // namespace

// Any answer but exactly 1 counts as not available, so an error code from the host is not mistaken
// for a yes.
bool RawProductHost::packet_crypto_available() {
  const auto available = function<net::CryptoAvailableFunction>(HostGroup::PacketCrypto, net::kCryptoAvailableSlot);
  return available && available(group(HostGroup::PacketCrypto).context) == 1;
}

// The key is required, while the message may be empty. The output must not share memory with
// either, because it is zeroed before the host reads them.
Result RawProductHost::hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                                   KeyOut out) {
  zero(out);
  if (key.empty()) return fail(Kind::InvalidArgument);
  if (key.size() > kMax || message.size() > kMax) return fail(Kind::Capacity);
  const auto mac = function<net::HmacSha256Function>(HostGroup::PacketCrypto, net::kHmacSha256Slot);
  if (!mac) return fail(Kind::Unavailable);
  return finish(mac(group(HostGroup::PacketCrypto).context, key.data(), length_of(key), optional_input(message),
                    length_of(message), out.data()),
                std::span<std::uint8_t>(out));
}

// Fills the whole of out, whose size sets how many bytes are derived. Salt and info may be empty;
// the key material and the output may not. As out is zeroed first, it must not share memory with
// the inputs.
Result RawProductHost::hkdf_sha256(std::span<const std::uint8_t> input_key_material,
                                   std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                                   std::span<std::uint8_t> out) {
  zero(out);
  if (input_key_material.empty() || out.empty()) return fail(Kind::InvalidArgument);
  if (input_key_material.size() > kMax || salt.size() > kMax || info.size() > kMax || out.size() > kMax) {
    return fail(Kind::Capacity);
  }
  const auto derive = function<net::HkdfSha256Function>(HostGroup::PacketCrypto, net::kHkdfSha256Slot);
  if (!derive) return fail(Kind::Unavailable);
  return finish(derive(group(HostGroup::PacketCrypto).context, input_key_material.data(),
                       length_of(input_key_material), optional_input(salt), length_of(salt), optional_input(info),
                       length_of(info), out.data(), length_of(out)),
                out);
}

// With no inputs to refuse, this goes from zeroing straight to the lookup. Both halves are given
// to finish, so a failure after the host wrote one of them does not leave half a pair behind.
Result RawProductHost::generate_x25519_key_pair(KeyOut private_key_out, KeyOut public_key_out) {
  zero(private_key_out);
  zero(public_key_out);
  const auto generate = function<net::GenerateX25519Function>(HostGroup::PacketCrypto, net::kGenerateX25519Slot);
  if (!generate) return fail(Kind::Unavailable);
  return finish(generate(group(HostGroup::PacketCrypto).context, private_key_out.data(), public_key_out.data()),
                std::span<std::uint8_t>(private_key_out), std::span<std::uint8_t>(public_key_out));
}

// A failure leaves shared_out all zeros, which must not be used as a secret: callers have to test
// the result before they read the output.
Result RawProductHost::x25519(Key private_key, Key peer_public_key, KeyOut shared_out) {
  zero(shared_out);
  const auto agree = function<net::X25519Function>(HostGroup::PacketCrypto, net::kX25519Slot);
  if (!agree) return fail(Kind::Unavailable);
  return finish(agree(group(HostGroup::PacketCrypto).context, private_key.data(), peer_public_key.data(),
                      shared_out.data()),
                std::span<std::uint8_t>(shared_out));
}

// The tag has its own output and is not appended to the ciphertext, which is why the two text
// spans must be equal in size: 100 bytes of plaintext need 100 bytes of ciphertext_out.
Result RawProductHost::aead_seal(Key key, std::span<const std::uint8_t, qorv_host_api::kAeadNonceBytes> nonce,
                                 std::span<const std::uint8_t> associated_data,
                                 std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext_out,
                                 std::span<std::uint8_t, qorv_host_api::kAeadTagBytes> tag_out) {
  // Sealing in place would seal the zeros written first: refused untouched.
  if (overlap(plaintext, ciphertext_out)) return fail(Kind::InvalidArgument);
  zero(ciphertext_out);
  zero(tag_out);
  if (ciphertext_out.size() != plaintext.size()) return fail(Kind::InvalidArgument);
  // The limit on the plaintext covers ciphertext_out as well, since their sizes are equal by now.
  if (associated_data.size() > kMax || plaintext.size() > kMax) return fail(Kind::Capacity);
  const auto seal = function<net::AeadSealFunction>(HostGroup::PacketCrypto, net::kAeadSealSlot);
  if (!seal) return fail(Kind::Unavailable);
  std::uint8_t no_output = 0;  // the host wants an output pointer even for an empty plaintext
  // An empty plaintext is still sealed, which gives a tag that covers the associated data alone.
  // The placeholder byte is not passed on to the caller.
  return finish(seal(group(HostGroup::PacketCrypto).context, key.data(), nonce.data(), optional_input(associated_data),
                     length_of(associated_data), optional_input(plaintext), length_of(plaintext),
                     ciphertext_out.empty() ? &no_output : ciphertext_out.data(), length_of(ciphertext_out),
                     tag_out.data()),
                ciphertext_out, std::span<std::uint8_t>(tag_out));
}

// The counterpart of aead_seal, with the tag as a separate input. If the host refuses, as it must
// when the tag does not match, finish wipes plaintext_out, so text that failed authentication is
// not left with the caller.
Result RawProductHost::aead_open(Key key, std::span<const std::uint8_t, qorv_host_api::kAeadNonceBytes> nonce,
                                 std::span<const std::uint8_t> associated_data,
                                 std::span<const std::uint8_t> ciphertext,
                                 std::span<const std::uint8_t, qorv_host_api::kAeadTagBytes> tag,
                                 std::span<std::uint8_t> plaintext_out) {
  // Opening in place would open the zeros written first: refused untouched.
  if (overlap(ciphertext, plaintext_out)) return fail(Kind::InvalidArgument);
  zero(plaintext_out);
  if (plaintext_out.size() != ciphertext.size()) return fail(Kind::InvalidArgument);
  if (associated_data.size() > kMax || ciphertext.size() > kMax) return fail(Kind::Capacity);
  const auto open = function<net::AeadOpenFunction>(HostGroup::PacketCrypto, net::kAeadOpenSlot);
  if (!open) return fail(Kind::Unavailable);
  // Takes the place of an empty plaintext_out, whose data pointer may be null.
  std::uint8_t no_output = 0;
  return finish(open(group(HostGroup::PacketCrypto).context, key.data(), nonce.data(), optional_input(associated_data),
                     length_of(associated_data), optional_input(ciphertext), length_of(ciphertext),
                     plaintext_out.empty() ? &no_output : plaintext_out.data(), length_of(plaintext_out), tag.data()),
                plaintext_out);
}

// Tells equal, different and failed apart. The content is compared by the host alone; the early
// return below depends on the lengths, not on the bytes.
std::expected<bool, PacketCryptoError> RawProductHost::constant_time_equal(std::span<const std::uint8_t> first,
                                                                           std::span<const std::uint8_t> second) {
  // Refused so that two empty values do not count as a match. If just the second is empty, the
  // size test below gives false.
  if (first.empty()) return fail(Kind::InvalidArgument);
  if (first.size() != second.size()) return false;
  // The sizes are equal here, so testing the first span covers both.
  if (first.size() > kMax) return fail(Kind::Capacity);
  const auto compare = function<net::ConstantTimeEqualFunction>(HostGroup::PacketCrypto, net::kConstantTimeEqualSlot);
  if (!compare) return fail(Kind::Unavailable);
  const std::int32_t status =
      compare(group(HostGroup::PacketCrypto).context, first.data(), second.data(), length_of(first));
  // Exact values matter: 1 and 0 are answers and the rest are error statuses. Taking any nonzero
  // status as true would turn a host error into a match.
  if (status == 1) return true;
  if (status == 0) return false;
  return std::unexpected(qorv_host_api::packet_crypto_error_from_status(status));
}

// The local fill comes before the lookup, so the bytes are overwritten even when the host offers
// no cleanse function.
void RawProductHost::cleanse_secret(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return;
  zero(buffer);
  const auto cleanse = function<net::CleanseFunction>(HostGroup::PacketCrypto, net::kCleanseSlot);
  if (!cleanse) return;
  // The host takes 32-bit lengths; a larger buffer is cleansed piece by piece.
  constexpr std::size_t kPiece = std::size_t{1} << 31;
  // A buffer of 5 GiB takes three calls, of 2 GiB, 2 GiB and 1 GiB. A piece of 2^31 bytes still
  // fits in 32 bits, so the cast loses nothing.
  for (std::size_t at = 0; at < buffer.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, buffer.size() - at);
    cleanse(group(HostGroup::PacketCrypto).context, buffer.data() + at, static_cast<std::uint32_t>(n));
  }
}

}  // namespace qorv_entry_abi
