// ship-manifest: inspects a ship runtime manifest.
//   ship-manifest canonical FILE   the canonical bytes of the document (sorted
//                                  keys, no whitespace, numbers as written)
//   ship-manifest identity FILE    the 24-digit semantic identity, the value
//                                  "artifactID" must hold
//   ship-manifest check FILE       admits the manifest: prints
//                                  "ok artifact=<24 hex> sha256=<64 hex>", or
//                                  "kind=<Variant> detail=<message>" and exits 1
// For canonical and identity, a document that the front of admission refuses
// prints "kind=<Variant> detail=<message>" on standard error and exits with 1.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "vevo_daza_dove/canonical.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/prepare.h"
#include "veva_varu/sha256.h"

namespace {

using vevo_daza_dove::ShipDataError;
using vevo_daza_dove::ShipDataErrorKind;

int usage() {
  std::fprintf(stderr,
               "usage: ship-manifest canonical FILE\n       ship-manifest identity FILE\n"
               "       ship-manifest check FILE\n");
  return 2;
}

// Reads at most one byte more than admission takes, so an oversized file is
// refused without reading all of it.
bool read_bounded(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.resize(vevo_daza_dove::document::kMaxManifestBytes + 1);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

int refuse(std::FILE* stream, const ShipDataError& error) {
  const auto kind = vevo_daza_dove::variant_name(error.kind);
  std::fprintf(stream, "kind=%.*s detail=%.*s\n", static_cast<int>(kind.size()), kind.data(),
               static_cast<int>(error.message.size()), error.message.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string_view command = argv[1];
  if (command != "canonical" && command != "identity" && command != "check") return usage();
  std::string bytes;
  if (!read_bounded(argv[2], bytes)) {
    std::fprintf(stderr, "ship-manifest: cannot read %s\n", argv[2]);
    return 2;
  }
  if (command == "check") {
    const auto ship = vevo_daza_dove::prepare(bytes);
    if (!ship) return refuse(stdout, ship.error());
    std::printf("ok artifact=%s sha256=%s\n", vevo_daza_dove::document::to_hex(ship->artifact_identity()).c_str(),
                veva_varu::sha256::to_hex(ship->manifest_sha256()).c_str());
    return 0;
  }
  auto doc = vevo_daza_dove::document::read(bytes);
  if (!doc) return refuse(stderr, doc.error());
  if (command == "canonical") {
    const std::string canonical = vevo_daza_dove::canonical::canonical_bytes(doc->strict);
    std::fwrite(canonical.data(), 1, canonical.size(), stdout);
    return 0;
  }
  const auto identity = vevo_daza_dove::document::semantic_identity(doc->strict);
  if (!identity) return refuse(stderr, identity.error());
  std::printf("%s\n", vevo_daza_dove::document::to_hex(*identity).c_str());
  return 0;
}
