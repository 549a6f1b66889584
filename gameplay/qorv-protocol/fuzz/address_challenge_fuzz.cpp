// The address challenge decoder over arbitrary bytes: never crashes; an
// accepted challenge holds a sequence in range, written back in the canonical
// form it decodes to the same challenge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto challenge = AddressChallengePacketCodec::decode(std::span<const std::uint8_t>(data, size));
  if (!challenge) return 0;
  if (challenge->sequence == 0) std::abort();
  // The server's form of the message: four pairs, well within 1,200 bytes.
  Encoder<kDatagramCapacity> out;
  const bool written = write_message_start(out, "address-challenge") &&
                       pair_unsigned(out, "sequence", challenge->sequence) &&
                       pair_text(out, "hn", challenge->nonce.as_str()) &&
                       pair_text(out, "ac", challenge->address_cookie.as_str()) &&
                       pair_text(out, "sp", challenge->server_proof.as_str()) && write_message_end(out);
  if (!written) std::abort();
  const auto again = AddressChallengePacketCodec::decode(out.bytes());
  if (!again || !(*again == *challenge)) std::abort();
  return 0;
}
