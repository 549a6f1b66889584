// The official header reader over arbitrary bytes (the first 64 of the
// input): never crashes; an accepted header is written back from what was
// read to exactly the same 64 bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_session/official_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_session;
  if (size < kOfficialHeaderBytes) return 0;
  const std::span<const std::uint8_t, kOfficialHeaderBytes> input(data, kOfficialHeaderBytes);
  const auto header = decode_header(input);
  if (!header) return 0;
  if (header->sequence == 0 || header->token.has_value() == header->bootstrap_key.has_value()) std::abort();
  const bool bootstrap = header->kind == OfficialPacketKind::Bootstrap;
  if (bootstrap != header->bootstrap_key.has_value()) std::abort();

  std::array<std::uint8_t, kOfficialHeaderBytes> rebuilt{'Q', 'O', 'R', 'V', kOfficialProtocolVersion,
                                                         kOfficialHeaderFormat, static_cast<std::uint8_t>(header->kind),
                                                         static_cast<std::uint8_t>(bootstrap ? 1 : 0)};
  for (std::size_t i = 0; i < 8; ++i) rebuilt[8 + i] = static_cast<std::uint8_t>(header->sequence >> (56 - 8 * i));
  if (header->token) std::ranges::copy(header->token->to_bytes(), rebuilt.begin() + 16);
  if (header->bootstrap_key) std::ranges::copy(header->bootstrap_key->bytes(), rebuilt.begin() + 32);
  if (!std::ranges::equal(rebuilt, input)) std::abort();
  return 0;
}
