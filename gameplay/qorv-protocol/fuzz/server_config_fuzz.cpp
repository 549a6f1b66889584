// The server configuration decoder over arbitrary bytes: never crashes; an
// accepted configuration keeps the rules of try_new, re-encodes to bytes
// that decode to the same configuration and encode to themselves again,
// shares its replication epoch with itself, and its kind check agrees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto config = ServerConfigPacketCodec::decode(input);
  if (!config) {
    if (size > kMessageCapacity && config.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  if (!ServerConfig::try_new(config->fields()) || !config->shares_replication_epoch_with(*config)) std::abort();
  if (ServerConfigPacketCodec::has_message_kind(input) != true) std::abort();
  const auto encoded = ServerConfigPacketCodec::encode(*config);
  if (!encoded) std::abort();
  const auto decoded = ServerConfigPacketCodec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *config)) std::abort();
  const auto again = ServerConfigPacketCodec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  return 0;
}
