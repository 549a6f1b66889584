// qorv-digest FILE...: prints the byte count and SHA-256 identity of each file,
// the content identity the system uses for packages, arenas and ships.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "veva_varu/sha256.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qorv-digest FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "qorv-digest: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::printf("file=%s bytes=%zu sha256=%s\n", argv[i], bytes.size(),
                veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)).c_str());
  }
  return status;
}
