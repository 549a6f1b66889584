/*
 * Seals and opens encrypted datagrams made of a clear header, the ciphertext and a tag. Sealing
 * checks its input, takes the next sequence from the counter, writes the header and encrypts.
 * Opening decodes the header, compares it with the expected binding and consults the replay window
 * before it decrypts, and moves the window only after that succeeds. The nonce is rebuilt from
 * header bytes on both sides, so it is not sent separately. Counter and window belong to the
 * caller and have to be kept for as long as the packet key is in use.
 */
#include "qorv_session/official_packet.h"

#include <algorithm>
#include <limits>

namespace qorv_session {

namespace {

using Error = OfficialPacketError;
using Kind = OfficialPacketError::Kind;

constexpr std::array<std::uint8_t, 4> kMagic = {'Q', 'O', 'R', 'V'};
// Equals the number of bits in the window's mask, so any distance below it is a valid shift.
constexpr std::size_t kWindowWidth = 64;

// Header offsets.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kFormatAt = 5;
constexpr std::size_t kKindAt = 6;
constexpr std::size_t kFlagAt = 7;
constexpr std::size_t kSequenceAt = 8;
constexpr std::size_t kTokenAt = 16;
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kKeyAt = 32;

using Header = std::span<const std::uint8_t, kOfficialHeaderBytes>;
using Nonce = std::array<std::uint8_t, qorv_host_api::kAeadNonceBytes>;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

// Header bytes 0..2, byte 6 and bytes 8..15.
Nonce nonce_of(Header header) {
  Nonce nonce{};
  std::copy_n(header.begin(), 3, nonce.begin());
  nonce[3] = header[kKindAt];
  std::copy_n(header.begin() + kSequenceAt, 8, nonce.begin() + 4);
  return nonce;
}

void write_header(std::span<std::uint8_t, kOfficialHeaderBytes> out, const OfficialPacketBinding& binding,
                  std::uint64_t sequence) {
  // Clearing first leaves the area that this binding does not use at zero, which decode_header()
  // insists on.
  std::ranges::fill(out, std::uint8_t{0});
  std::ranges::copy(kMagic, out.begin());
  out[kVersionAt] = kOfficialProtocolVersion;
  out[kFormatAt] = kOfficialHeaderFormat;
  out[kKindAt] = static_cast<std::uint8_t>(binding.kind());
  out[kFlagAt] = binding.kind() == OfficialPacketKind::Bootstrap ? 1 : 0;
  // Big-endian: sequence 258 is 0x0102, so byte 14 becomes 1, byte 15 becomes 2 and the six before
  // them stay 0.
  for (std::size_t i = 0; i < 8; ++i) out[kSequenceAt + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
  struct Area {
    std::span<std::uint8_t, kOfficialHeaderBytes> out;
    void operator()(const OfficialPacketBinding::ClientToServer& b) const { token(b.token); }
    void operator()(const OfficialPacketBinding::ServerToClient& b) const { token(b.token); }
    void operator()(const OfficialPacketBinding::Bootstrap& b) const {
      std::ranges::copy(b.key.bytes(), out.begin() + kKeyAt);
    }
    void token(const qorv_protocol::SessionToken& t) const {
      std::ranges::copy(t.to_bytes(), out.begin() + kTokenAt);
    }
  };
  std::visit(Area{out}, binding.value);
}

// Whether the window refuses `sequence` before any decryption.
bool replayed(const OfficialReceiveWindow& window, std::uint64_t sequence) {
  // A highest of 0 marks a window that has seen nothing. Unlike the 32-bit window, the comparison
  // is plain, since these sequences do not wrap.
  if (window.highest == 0 || sequence > window.highest) return false;
  const std::uint64_t d = window.highest - sequence;
  // With highest at 100, sequence 37 lies 63 back and is looked up in bit 63, while 36 lies 64
  // back and is refused as too old.
  return d >= kWindowWidth || (window.mask >> d & 1u) != 0;
}

// Enters an authenticated sequence into the window; false (the window
// untouched) when it turns out to be a replay after all.
bool record(OfficialReceiveWindow& window, std::uint64_t sequence) {
  if (window.highest == 0 || sequence > window.highest) {
    const std::uint64_t d = sequence - window.highest;
    // Shifting a 64-bit value by 64 or more is undefined, so a long jump resets the mask to the
    // new packet alone.
    window.mask = d < kWindowWidth ? (window.mask << d) | 1u : 1u;
    window.highest = sequence;
    return true;
  }
  const std::uint64_t d = window.highest - sequence;
  if (d >= kWindowWidth) return false;
  const std::uint64_t bit = std::uint64_t{1} << d;
  if ((window.mask & bit) != 0) return false;
  window.mask |= bit;
  return true;
}

template <typename Binding>
std::expected<void, Error> check_token(const OfficialPacketHeader& header, const OfficialPacketBinding& expected) {
  const auto* binding = std::get_if<Binding>(&expected.value);
  // The pointer is null when the expected binding is of another kind, so this holds even if the
  // caller has not compared kinds.
  if (binding == nullptr || !header.token || !(*header.token == binding->token)) {
    return std::unexpected(Error::of(Kind::BindingMismatch));
  }
  return {};
}

// The header's binding against the expected one of the same kind.
std::expected<void, Error> check_binding(const OfficialPacketHeader& header, const OfficialPacketBinding& expected) {
  switch (header.kind) {
    case OfficialPacketKind::ClientToServer: return check_token<OfficialPacketBinding::ClientToServer>(header, expected);
    case OfficialPacketKind::ServerToClient: return check_token<OfficialPacketBinding::ServerToClient>(header, expected);
    case OfficialPacketKind::Bootstrap: break;
  }
  // Bootstrap packets carry no session token; the public key in the header is what ties them to
  // the expected peer, hence the separate KeyMismatch.
  const auto* binding = std::get_if<OfficialPacketBinding::Bootstrap>(&expected.value);
  if (binding == nullptr || !header.bootstrap_key || !(*header.bootstrap_key == binding->key)) {
    return std::unexpected(Error::of(Kind::KeyMismatch));
  }
  return {};
}

}  // namespace

void OpenedOfficialPacket::cleanse(qorv_host_api::PacketCrypto& host) {
  // The clamp keeps the wipe inside the array whatever length holds. Setting length to 0
  // afterwards makes a second call wipe nothing.
  host.cleanse_secret(std::span<std::uint8_t>(plaintext.data(), std::min(length, plaintext.size())));
  length = 0;
}

// An all-zero token is refused here because decode_header() would reject the resulting packet. A
// bootstrap key needs no such test, as X25519PublicKey::try_from_bytes() already refuses zero.
std::expected<void, OfficialPacketError> validate_binding(const OfficialPacketBinding& binding) {
  struct Check {
    bool operator()(const OfficialPacketBinding::ClientToServer& b) const { return !all_zero(b.token.to_bytes()); }
    bool operator()(const OfficialPacketBinding::ServerToClient& b) const { return !all_zero(b.token.to_bytes()); }
    bool operator()(const OfficialPacketBinding::Bootstrap&) const { return true; }
  };
  if (!std::visit(Check{}, binding.value)) return std::unexpected(Error::of(Kind::InvalidBinding));
  return {};
}

// Accepts only headers in the exact shape write_header() produces, and reports each deviation as
// MalformedPacket. The fields are still unauthenticated at this point; they can be relied on only
// after aead_open() succeeds.
std::expected<OfficialPacketHeader, OfficialPacketError> decode_header(Header header) {
  const auto malformed = std::unexpected(Error::of(Kind::MalformedPacket));
  if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) return malformed;
  if (header[kVersionAt] != kOfficialProtocolVersion || header[kFormatAt] != kOfficialHeaderFormat) return malformed;
  const std::uint8_t kind = header[kKindAt];
  if (kind < 1 || kind > 3) return malformed;
  const bool bootstrap = kind == static_cast<std::uint8_t>(OfficialPacketKind::Bootstrap);
  if (header[kFlagAt] != (bootstrap ? 1 : 0)) return malformed;
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < 8; ++i) sequence = sequence << 8 | header[kSequenceAt + i];
  // Zero is reserved: the window uses it for empty and the send counter for exhausted.
  if (sequence == 0) return malformed;

  OfficialPacketHeader decoded;
  decoded.sequence = sequence;
  decoded.kind = static_cast<OfficialPacketKind>(kind);
  const auto token_area = header.subspan<kTokenAt, kTokenBytes>();
  const auto key_area = header.subspan<kKeyAt, X25519PublicKey::kBytes>();
  if (bootstrap) {
    if (!all_zero(token_area)) return malformed;
    const auto key = X25519PublicKey::try_from_bytes(key_area);
    if (!key) return malformed;
    decoded.bootstrap_key = *key;
  } else {
    // The unused area must be zero in both branches, so each binding has a single valid encoding.
    if (all_zero(token_area) || !all_zero(key_area)) return malformed;
    decoded.token = qorv_protocol::SessionToken::from_bytes(token_area);
  }
  return decoded;
}

std::expected<SealedOfficialPacket, OfficialPacketError> OfficialPacketEnvelope::seal(
    qorv_host_api::PacketCrypto& host, OfficialPacketKey key, OfficialSendCounter& counter,
    const OfficialPacketBinding& binding, std::span<const std::uint8_t> plaintext) {
  std::expected<SealedOfficialPacket, OfficialPacketError> sealed(std::in_place);
  // These checks come before the counter is touched, so a refused call does not use up a sequence.
  if (plaintext.empty()) return std::unexpected(Error::of(Kind::EmptyPlaintext));
  if (plaintext.size() > kOfficialMaxPlaintextBytes) return std::unexpected(Error::of(Kind::PlaintextTooLarge));
  if (auto valid = validate_binding(binding); !valid) return std::unexpected(valid.error());
  // The largest value is not sent, because incrementing it would wrap to 0. Storing 0 makes the
  // exhaustion permanent: later calls with this counter fail here too.
  if (counter.next == 0 || counter.next == std::numeric_limits<std::uint64_t>::max()) {
    counter.next = 0;
    return std::unexpected(Error::of(Kind::SequenceExhausted));
  }
  // Advanced before encryption, so a failed seal still uses up its number and the next attempt
  // gets a fresh nonce.
  const std::uint64_t sequence = counter.next++;

  const std::span<std::uint8_t, kOfficialHeaderBytes> header(sealed->bytes.data(), kOfficialHeaderBytes);
  write_header(header, binding, sequence);
  const Nonce nonce = nonce_of(header);
  const std::span<std::uint8_t> ciphertext(sealed->bytes.data() + kOfficialHeaderBytes, plaintext.size());
  std::array<std::uint8_t, kOfficialTagBytes> tag{};
  // The header goes in as associated data: it stays readable, but changing any bit of it makes
  // opening fail.
  const auto status = host.aead_seal(key, nonce, header, plaintext, ciphertext, tag);
  if (status) std::ranges::copy(tag, sealed->bytes.begin() + kOfficialHeaderBytes + plaintext.size());
  host.cleanse_secret(tag);
  if (!status) {
    sealed = std::unexpected(Error::from_host(status.error()));
  } else {
    // Set only on success, and covers header, ciphertext and tag, which is the part of bytes to
    // send.
    sealed->length = plaintext.size() + kOfficialOverheadBytes;
  }
  return sealed;
}

namespace {

// The checks of open() before any decryption: size, header, kind, binding and
// the window.
std::expected<OfficialPacketHeader, OfficialPacketError> check_before_opening(const OfficialPacketBinding& expected,
                                                                            std::span<const std::uint8_t> datagram,
                                                                            const OfficialReceiveWindow& window) {
  // The size limits come first because the code after them depends on it: the header is cut from
  // the front here, and open() subtracts the overhead and decrypts into a fixed array.
  if (datagram.size() < kOfficialMinDatagramBytes || datagram.size() > kOfficialMaxDatagramBytes) {
    return std::unexpected(Error::of(Kind::MalformedPacket));
  }
  auto header = decode_header(datagram.first<kOfficialHeaderBytes>());
  if (!header) return header;
  if (header->kind != expected.kind()) return std::unexpected(Error::of(Kind::KindMismatch));
  if (auto bound = check_binding(*header, expected); !bound) return std::unexpected(bound.error());
  // Dropping an obvious repeat here saves the cost of decrypting it.
  if (replayed(window, header->sequence)) return std::unexpected(Error::of(Kind::Replayed));
  return header;
}

}  // namespace

std::expected<OpenedOfficialPacket, OfficialPacketError> OfficialPacketEnvelope::open(
    qorv_host_api::PacketCrypto& host, OfficialPacketKey key, const OfficialPacketBinding& expected,
    std::span<const std::uint8_t> datagram, OfficialReceiveWindow& window) {
  // Every path returns this one value, so the plaintext is decrypted where the
  // caller receives it and no copy stays in this frame.
  std::expected<OpenedOfficialPacket, OfficialPacketError> opened(std::in_place);
  auto header = check_before_opening(expected, datagram, window);
  if (!header) {
    opened = std::unexpected(header.error());
    return opened;
  }
  const Header clear = datagram.first<kOfficialHeaderBytes>();
  const Nonce nonce = nonce_of(clear);
  const std::size_t length = datagram.size() - kOfficialOverheadBytes;
  const auto ciphertext = datagram.subspan(kOfficialHeaderBytes, length);
  const std::span<const std::uint8_t, kOfficialTagBytes> tag(datagram.data() + datagram.size() - kOfficialTagBytes,
                                                             kOfficialTagBytes);
  const std::span<std::uint8_t> plaintext(opened->plaintext.data(), length);
  const auto status = host.aead_open(key, nonce, clear, ciphertext, tag, plaintext);
  if (!status) {
    // Output of a failed open is unverified, so whatever the host wrote is wiped and not handed
    // on.
    host.cleanse_secret(plaintext);
    opened = std::unexpected(Error::from_host(status.error()));
    return opened;
  }
  // The window changes only once the packet is known to be new.
  OfficialReceiveWindow next = window;
  // Works on a copy, so a refusal leaves the caller's window as it was.
  if (!record(next, header->sequence)) {
    host.cleanse_secret(plaintext);
    opened = std::unexpected(Error::of(Kind::Replayed));
    return opened;
  }
  // Because this comes after authentication, a forged packet with a huge sequence cannot push the
  // window forward and shut out real ones.
  window = next;
  opened->header = std::move(*header);
  opened->length = length;
  return opened;
}

}  // namespace qorv_session
