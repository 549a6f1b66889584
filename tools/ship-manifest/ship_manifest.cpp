// ship-manifest: inspects a ship runtime manifest.
//   ship-manifest canonical FILE   the canonical bytes of the document (sorted
//                                  keys, no whitespace, numbers as written)
//   ship-manifest identity FILE    the 24-digit semantic identity, the value
//                                  "artifactID" must hold
//   ship-manifest check FILE       admits the manifest: prints
//                                  "ok artifact=<24 hex> sha256=<64 hex>"
// A refused document prints "ship-manifest: kind=<Variant> detail=<message>"
// on standard error and exits 1; a file over the 16 MiB admission bound is
// refused as "too large" before it is read whole. An unreadable file or a
// usage error exits 2.
#include <cstdio>
#include <string>
#include <string_view>

#include "qorv_tool/tool_io.h"
#include "vevo_daza_dove/canonical.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/prepare.h"
#include "veva_varu/sha256.h"

namespace {

using vevo_daza_dove::ShipDataError;

constexpr std::string_view kTool = "ship-manifest";

int usage() {
  return qorv_tool::usage("ship-manifest canonical FILE | ship-manifest identity FILE | ship-manifest check FILE");
}

int refuse(const ShipDataError& error) {
  std::string line = "kind=";
  line += vevo_daza_dove::variant_name(error.kind);
  line += " detail=";
  line += error.message;
  return qorv_tool::fail(kTool, line, qorv_tool::kExitRefused);
}

int inspect(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string_view command = argv[1];
  if (command != "canonical" && command != "identity" && command != "check") return usage();
  const auto bytes = qorv_tool::read_bounded_text(argv[2], vevo_daza_dove::document::kMaxManifestBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  if (command == "check") {
    const auto ship = vevo_daza_dove::prepare(*bytes);
    if (!ship) return refuse(ship.error());
    std::printf("ok artifact=%s sha256=%s\n", vevo_daza_dove::document::to_hex(ship->artifact_identity()).c_str(),
                veva_varu::sha256::to_hex(ship->manifest_sha256()).c_str());
    return qorv_tool::kExitOk;
  }
  auto doc = vevo_daza_dove::document::read(*bytes);
  if (!doc) return refuse(doc.error());
  if (command == "canonical") {
    const std::string canonical = vevo_daza_dove::canonical::canonical_bytes(doc->strict);
    std::fwrite(canonical.data(), 1, canonical.size(), stdout);
    return qorv_tool::kExitOk;
  }
  const auto identity = vevo_daza_dove::document::semantic_identity(doc->strict);
  if (!identity) return refuse(identity.error());
  std::printf("%s\n", vevo_daza_dove::document::to_hex(*identity).c_str());
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return inspect(argc, argv); });
}
