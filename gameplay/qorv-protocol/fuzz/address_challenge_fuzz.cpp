// The address challenge decoder over arbitrary bytes: never crashes; an
// accepted challenge holds a sequence in range, and the server's encoder
// writes it back in a form that decodes to the same challenge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/address_challenge_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto challenge = AddressChallengePacketCodec::decode(std::span<const std::uint8_t>(data, size));
  if (!challenge) return 0;
  if (challenge->sequence == 0) std::abort();
  // Four pairs of fixed sizes: always well within 1,200 bytes.
  const auto out = AddressChallengePacketCodec::encode(*challenge);
  if (!out) std::abort();
  const auto again = AddressChallengePacketCodec::decode(out->bytes());
  if (!again || !(*again == *challenge)) std::abort();
  return 0;
}
