// qorv-digest FILE...: prints the byte count and SHA-256 identity of each file,
// the content identity the system uses for packages, arenas, ships and models:
//   file=<path> bytes=N sha256=<64 hex>
// Files are hashed as they are read, up to the largest file the content names
// by digest (a 512 MiB GLB model). A file that is larger, or that cannot be
// read, gets one line on standard error and the others are still hashed; the
// exit status is then the highest of the failures (1 too large, 2 unreadable).
#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>

#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace {

constexpr std::string_view kTool = "qorv-digest";

int digest_files(int argc, char** argv) {
  if (argc < 2) return qorv_tool::usage("qorv-digest FILE...");
  int status = qorv_tool::kExitOk;
  for (int i = 1; i < argc; ++i) {
    veva_varu::sha256::Hasher hasher;
    const auto bytes = qorv_tool::read_streamed(argv[i], zeva_rivoz_erazivedi::kMaxGlbInputBytes,
                                                [&](std::span<const std::uint8_t> piece) { hasher.update(piece); });
    if (!bytes) {
      status = std::max(status, qorv_tool::report(kTool, bytes.error()));
      continue;
    }
    std::printf("file=%s bytes=%llu sha256=%s\n", argv[i], static_cast<unsigned long long>(*bytes),
                veva_varu::sha256::to_hex(hasher.finish()).c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return digest_files(argc, argv); });
}
