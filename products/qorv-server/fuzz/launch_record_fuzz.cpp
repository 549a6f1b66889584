// The launch-record decoder on arbitrary bytes: no crash, and every record it
// accepts satisfies the relations and re-encodes to the same bytes when it
// was written with all nine texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "qorv_server/launch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_server::launch;
  const auto spec = HeadlessLaunchSpec::decode(std::span<const std::uint8_t>(data, size));
  if (!spec) return 0;
  if (!HeadlessLaunchSpec::validate_relations(*spec)) std::abort();
  if (size < 18 || data[16] != 9) return 0;
  // Re-encode from the raw texts of the record: the same bytes must come back.
  std::vector<std::string> texts;
  std::size_t at = 20;
  for (int i = 0; i < 9; ++i) {
    const std::size_t length = data[at] | (data[at + 1] << 8);
    texts.emplace_back(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
  }
  QorvHeadlessLaunchFieldsV1 fields{static_cast<std::uint32_t>(spec->mode), spec->flags, spec->client_port,
                                    spec->listen_port, {}};
  for (int i = 0; i < 9; ++i) fields.texts[i] = texts[i].c_str();
  std::vector<std::uint8_t> again(size);
  std::size_t written = 0;
  if (qorvHeadlessLaunchEncodeV1(&fields, again.data(), again.size(), &written) != 1 || written != size) std::abort();
  for (std::size_t i = 0; i < size; ++i)
    if (again[i] != data[i]) std::abort();
  return 0;
}
