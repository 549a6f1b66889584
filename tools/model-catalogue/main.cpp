// model-catalogue check FILE
// Decodes a runtime model catalogue. On success prints one summary line and
// one line per family with its family_sha256; on a decode failure prints
// "[model-catalogue-error] stage=decode error=<variant>" to standard error and
// exits 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace {

int check(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "[model-catalogue-error] stage=read file=%s\n", file);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto catalogue = zeva_rivoz_erazivedi::RuntimeModelCatalogue::decode(bytes);
  if (!catalogue) {
    std::fprintf(stderr, "[model-catalogue-error] stage=decode error=%s\n",
                 zeva_rivoz_erazivedi::debug_string(catalogue.error()).c_str());
    return 1;
  }
  std::printf("[model-catalogue] schema=%u models=%zu families=%zu bytes=%zu\n", catalogue->schema(),
              catalogue->models().size(), catalogue->families().size(), bytes.size());
  std::size_t index = 0;
  for (const auto& family : catalogue->families()) {
    std::printf("[model-catalogue-family] index=%zu level0=%s family_sha256=%s\n", index++,
                family.models[0].path.c_str(), veva_varu::sha256::to_hex(family.family_sha256).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "check") {
    std::fprintf(stderr, "usage: model-catalogue check FILE\n");
    return 2;
  }
  return check(argv[2]);
}
