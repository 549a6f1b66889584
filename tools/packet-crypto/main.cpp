// packet-crypto: the host's packet-crypto primitives from the command line,
// through the logic's PacketCrypto over the real host functions.
//
//   packet-crypto hmac KEY MSG
//   packet-crypto hkdf IKM SALT INFO LENGTH
//   packet-crypto x25519 PRIVATE PEER
//   packet-crypto seal KEY NONCE AAD PLAINTEXT
//   packet-crypto open KEY NONCE AAD CIPHERTEXT TAG
//
// Arguments are lower-case hex (an empty argument is empty input); LENGTH is
// decimal. The result is printed as lower-case hex, seal's as
// `ciphertext=<hex> tag=<hex>`. A refusal of the primitive prints
// `packet-crypto: error=<Variant>` on standard error and exits 1; bad
// arguments exit 2.
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"

namespace {

constexpr std::string_view kTool = "packet-crypto";
constexpr std::string_view kSynopsis =
    "packet-crypto hmac KEY MSG | hkdf IKM SALT INFO LENGTH | x25519 PRIVATE PEER | "
    "seal KEY NONCE AAD PLAINTEXT | open KEY NONCE AAD CIPHERTEXT TAG";

using Bytes = std::vector<std::uint8_t>;
using qorv_host_api::PacketCryptoError;

// Thrown for a malformed argument; main turns it into one line and exit 2.
struct BadArgument {
  // Left empty for a wrong argument count or an unknown command, and main then prints the
  // synopsis; otherwise it is the whole message.
  std::string text;
};

// The name serves the error message alone. The explicit move is needed because the vector sits
// inside the optional and would otherwise be copied on return.
Bytes hex_argument(std::string_view name, std::string_view text) {
  auto bytes = veva_varu::hex::decode_lower(text);
  if (!bytes) throw BadArgument{std::string(name) + " is not lower-case hex"};
  return std::move(*bytes);
}

// Checks the size before copying, so the copy fills the array exactly. A KEY of 62 hex digits
// decodes to 31 bytes and is refused with "KEY must be 32 bytes".
template <std::size_t N>
std::array<std::uint8_t, N> fixed_argument(std::string_view name, std::string_view text) {
  const Bytes bytes = hex_argument(name, text);
  if (bytes.size() != N) throw BadArgument{std::string(name) + " must be " + std::to_string(N) + " bytes"};
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::size_t length_argument(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit, so "12x" is caught by comparing the end pointer. "-1",
  // "+1" and a leading space fail at once, and a number too big for size_t is reported with the
  // same message.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw BadArgument{"LENGTH is not a decimal number"};
  }
  // Bounds the buffer the caller allocates from this value; 1048576 itself is allowed. Zero and
  // lengths the primitive may not accept pass through for the host to judge.
  if (value > (std::size_t{1} << 20)) throw BadArgument{"LENGTH is larger than 1048576"};
  return value;
}

std::string hex(std::span<const std::uint8_t> bytes) { return veva_varu::hex::encode(bytes); }

int refused(const PacketCryptoError& error) {
  return qorv_tool::fail(kTool, "error=" + qorv_host_api::debug_string(error), qorv_tool::kExitRefused);
}

// Each command checks its count, decodes its arguments, calls the host and prints after success,
// so a bad argument or a refusal leaves standard output empty. The returned number becomes the
// exit status.
int run(qorv_entry_abi::RawProductHost& host, std::string_view command, const std::vector<std::string_view>& a) {
  const auto arguments = [&](std::size_t n) {
    // Has to run before any a[i], since vector indexing is unchecked.
    if (a.size() != n) throw BadArgument{};
  };
  if (command == "hmac") {
    arguments(2);
    // The HMAC key may have any length here, unlike the AEAD keys, which must be 32 bytes.
    const Bytes key = hex_argument("KEY", a[0]);
    const Bytes message = hex_argument("MSG", a[1]);
    std::array<std::uint8_t, 32> mac{};
    if (const auto r = host.hmac_sha256(key, message, mac); !r) return refused(r.error());
    std::printf("%s\n", hex(mac).c_str());
    return qorv_tool::kExitOk;
  }
  if (command == "hkdf") {
    arguments(4);
    const Bytes key_material = hex_argument("IKM", a[0]);
    const Bytes salt = hex_argument("SALT", a[1]);
    const Bytes info = hex_argument("INFO", a[2]);
    // The buffer's size is how the requested length reaches the host; there is no separate length
    // parameter.
    Bytes out(length_argument(a[3]));
    if (const auto r = host.hkdf_sha256(key_material, salt, info, out); !r) return refused(r.error());
    std::printf("%s\n", hex(out).c_str());
    return qorv_tool::kExitOk;
  }
  if (command == "x25519") {
    arguments(2);
    const auto own = fixed_argument<32>("PRIVATE", a[0]);
    const auto peer = fixed_argument<32>("PEER", a[1]);
    std::array<std::uint8_t, 32> shared{};
    if (const auto r = host.x25519(own, peer, shared); !r) return refused(r.error());
    std::printf("%s\n", hex(shared).c_str());
    return qorv_tool::kExitOk;
  }
  if (command == "seal") {
    arguments(4);
    const auto key = fixed_argument<32>("KEY", a[0]);
    const auto nonce = fixed_argument<12>("NONCE", a[1]);
    const Bytes aad = hex_argument("AAD", a[2]);
    const Bytes plaintext = hex_argument("PLAINTEXT", a[3]);
    // The ciphertext is as long as the plaintext because the 16-byte tag is returned separately.
    Bytes ciphertext(plaintext.size());
    std::array<std::uint8_t, 16> tag{};
    if (const auto r = host.aead_seal(key, nonce, aad, plaintext, ciphertext, tag); !r) return refused(r.error());
    std::printf("ciphertext=%s tag=%s\n", hex(ciphertext).c_str(), hex(tag).c_str());
    return qorv_tool::kExitOk;
  }
  if (command == "open") {
    arguments(5);
    const auto key = fixed_argument<32>("KEY", a[0]);
    const auto nonce = fixed_argument<12>("NONCE", a[1]);
    const Bytes aad = hex_argument("AAD", a[2]);
    const Bytes ciphertext = hex_argument("CIPHERTEXT", a[3]);
    const auto tag = fixed_argument<16>("TAG", a[4]);
    Bytes plaintext(ciphertext.size());
    // The plaintext buffer is printed only if the host accepts the tag; on refusal its contents
    // are never shown.
    if (const auto r = host.aead_open(key, nonce, aad, ciphertext, tag, plaintext); !r) return refused(r.error());
    std::printf("%s\n", hex(plaintext).c_str());
    return qorv_tool::kExitOk;
  }
  throw BadArgument{};
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    // Must precede the next line: with argc 1, argv + 2 would lie beyond argv + argc and the range
    // would be invalid. With argc 2 the list is simply empty.
    if (argc < 2) return qorv_tool::usage(kSynopsis);
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    // Held in a named local so that the pointer passed to read stays valid while the host is in
    // use.
    const auto table = qorv_native::network_services_table();
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) return qorv_tool::fail(kTool, "the packet-crypto functions are not readable", qorv_tool::kExitUnreadable);
    // Catches just malformed arguments, to give them the usage status; any other exception passes
    // on to run_guarded.
    try {
      return run(*host, argv[1], arguments);
    } catch (const BadArgument& bad) {
      if (bad.text.empty()) return qorv_tool::usage(kSynopsis);
      return qorv_tool::fail(kTool, bad.text, qorv_tool::kExitUsage);
    }
  });
}
