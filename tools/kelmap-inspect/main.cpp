// kelmap-inspect: admits a map package and prints its identities.
//
//   kelmap-inspect FILE [--byte-count N] [--artifact-sha256 HEX] [--package-sha256 HEX]
//
// On success prints `map_id=... package_sha256=... artifact_sha256=...` and
// exits 0. When admission refuses the package (a file over the 16 MiB package
// bound included) it prints `kelmap-inspect: kind=<number> message="<text>"`
// on standard error and exits 1. Bad arguments or an unreadable file exit 2.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace {

namespace kelmap = qorv_arena_data::kelmap;

constexpr std::string_view kTool = "kelmap-inspect";

int usage() {
  return qorv_tool::usage("kelmap-inspect FILE [--byte-count N] [--artifact-sha256 HEX] [--package-sha256 HEX]");
}

// Accepts exactly 64 lower-case hex digits. The length is checked before the copy because the
// destination holds a fixed 32 bytes.
std::optional<kelmap::Sha256> parse_sha256(std::string_view text) {
  const auto bytes = veva_varu::hex::decode_lower(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  kelmap::Sha256 out{};
  std::ranges::copy(*bytes, out.begin());
  return out;
}

// The whole text must be a decimal number that fits 32 bits. from_chars skips no spaces and takes
// no sign for an unsigned type, so "-1" and "" fail, 4294967296 is out of range, and "12x" fails
// because parsing stops before the end.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Options may stand before or after the file, and a repeated option keeps its last value. All
// arguments are checked before the file is opened, so a usage error wins over an unreadable file.
int inspect(int argc, char** argv) {
  std::optional<std::string> file;
  kelmap::KelMapExpectedIdentity expected;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--byte-count" || arg == "--artifact-sha256" || arg == "--package-sha256") {
      if (i + 1 >= argc) return usage();
      const std::string_view value = argv[++i];
      if (arg == "--byte-count") {
        expected.byte_count = parse_u32(value);
        // An empty field means that nothing is expected of the package, so a value that does not
        // parse must end the run here; carrying on would drop the check the caller asked for.
        if (!expected.byte_count) return usage();
      } else {
        // A reference to the chosen field, so the assignment below lands in the expected identity
        // itself.
        auto& slot = arg == "--artifact-sha256" ? expected.artifact_sha256 : expected.package_sha256;
        slot = parse_sha256(value);
        if (!slot) return usage();
      }
    } else if (arg.starts_with("--") || file) {
      // Reached by an unknown option and also by a second file name.
      return usage();
    } else {
      file = std::string(arg);
    }
  }
  if (!file) return usage();

  const auto bytes = qorv_tool::read_bounded(*file, kelmap::kMaxPackageBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto prepared = kelmap::prepare_kelmap(*bytes, expected);
  if (!prepared) {
    // The kind is printed as the enumerator's number, which the tests compare, so reordering the
    // enumeration changes this output.
    const std::string line = "kind=" + std::to_string(static_cast<int>(prepared.error().kind)) + " message=\"" +
                             std::string(prepared.error().message) + "\"";
    return qorv_tool::fail(kTool, line, qorv_tool::kExitRefused);
  }
  std::printf("map_id=%s package_sha256=%s artifact_sha256=%s\n", prepared->manifest.map_id.c_str(),
              veva_varu::sha256::to_hex(prepared->package_sha256).c_str(),
              veva_varu::sha256::to_hex(prepared->manifest.artifact_sha256).c_str());
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return inspect(argc, argv); });
}
