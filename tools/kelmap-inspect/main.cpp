// kelmap-inspect: admits a map package and prints its identities.
//
//   kelmap-inspect FILE [--byte-count N] [--artifact-sha256 HEX] [--package-sha256 HEX]
//
// On success prints `map_id=... package_sha256=... artifact_sha256=...` and
// exits 0; when admission refuses the package prints
// `kind=<number> message="<text>"` and exits 1. Bad arguments or an
// unreadable file exit 2.
#include <algorithm>
#include <charconv>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_testing/files.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace {

namespace kelmap = qorv_arena_data::kelmap;

int usage() {
  std::cerr << "usage: kelmap-inspect FILE [--byte-count N] [--artifact-sha256 HEX] [--package-sha256 HEX]\n";
  return 2;
}

std::optional<kelmap::Sha256> parse_sha256(std::string_view text) {
  const auto bytes = veva_varu::hex::decode_lower(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  kelmap::Sha256 out{};
  std::ranges::copy(*bytes, out.begin());
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> file;
  kelmap::KelMapExpectedIdentity expected;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--byte-count" || arg == "--artifact-sha256" || arg == "--package-sha256") {
      if (i + 1 >= argc) return usage();
      const std::string_view value = argv[++i];
      if (arg == "--byte-count") {
        expected.byte_count = parse_u32(value);
        if (!expected.byte_count) return usage();
      } else {
        auto& slot = arg == "--artifact-sha256" ? expected.artifact_sha256 : expected.package_sha256;
        slot = parse_sha256(value);
        if (!slot) return usage();
      }
    } else if (arg.starts_with("--") || file) {
      return usage();
    } else {
      file = std::string(arg);
    }
  }
  if (!file) return usage();

  std::vector<std::uint8_t> bytes;
  try {
    bytes = qorv_testing::read_file(*file);
  } catch (const std::exception& e) {
    std::cerr << "[kelmap-inspect] " << e.what() << "\n";
    return 2;
  }
  const auto prepared = kelmap::prepare_kelmap(bytes, expected);
  if (!prepared) {
    std::cout << "kind=" << static_cast<int>(prepared.error().kind) << " message=\"" << prepared.error().message
              << "\"\n";
    return 1;
  }
  std::cout << "map_id=" << prepared->manifest.map_id
            << " package_sha256=" << veva_varu::sha256::to_hex(prepared->package_sha256)
            << " artifact_sha256=" << veva_varu::sha256::to_hex(prepared->manifest.artifact_sha256) << "\n";
  return 0;
}
