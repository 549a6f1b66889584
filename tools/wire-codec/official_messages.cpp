/*
 * Turns a client hello given as hex on standard input into one line of named fields, and builds an
 * address challenge from command line options. is_official_message is the gate:
 * run_official_message branches on the first argument alone and drops two, so it must be called
 * only with arguments the gate has accepted. Results go to standard output, and problems pass
 * through the shared failure helpers, whose return value becomes the exit status.
 */
#include "official_messages.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "wire_input.h"
#include "wire_output.h"

namespace wire_codec {

namespace {

using namespace qorv_protocol;

constexpr std::string_view kChallengeUsage =
    "encode address-challenge --sequence N --hn TEXT --ac TEXT --sp TEXT";

// An absent optional field prints as the word none, so its key still shows up in the line.
template <typename T>
std::string_view or_none(const std::optional<T>& value) {
  return value ? value->as_str() : std::string_view("none");
}

int decode_hello() {
  const auto input = qorv_tool::read_bounded_text("/dev/stdin", kMaxInputBytes);
  if (!input) return qorv_tool::report(kTool, input.error());
  const auto packet = parse_hex(*input);
  // Text that is not hex ends with the unreadable-input status, whereas a hello the codec rejects
  // goes through refuse, so a caller can tell the two apart.
  if (!packet) return qorv_tool::fail(kTool, "standard input is not hexadecimal", qorv_tool::kExitUnreadable);
  const auto hello = OfficialHandshakePacketCodec::decode(*packet);
  if (!hello) return refuse(hello.error());
  const bool reconnect = hello->identity.kind() == HandshakeIdentity::Kind::ReconnectToken;
  std::cout << "ok sequence=" << hello->sequence << " identity=" << (reconnect ? "reconnect" : "ticket")
            << " protocolVersion=" << hello->protocol_version << " buildId=" << hello->build_id.as_str()
            << " requestedSession=" << or_none(hello->requested_session)
            << " preferredTeam=" << or_none(hello->preferred_team) << " hn=" << hello->nonce.as_str()
            << " ck=" << hello->client_key_share.as_str() << " ap=" << hello->admission_proof.as_str()
            << " ac=" << or_none(hello->address_cookie) << " sc="
            << (hello->ship_catalogue ? veva_varu::hex::encode(*hello->ship_catalogue) : std::string("none")) << "\n";
  return qorv_tool::kExitOk;
}

int bad_line(const std::string& text) {
  return qorv_tool::fail(kTool, text + "; usage: wire-codec " + std::string(kChallengeUsage), qorv_tool::kExitUsage);
}

// A hex text of the challenge's kind, from its option; none if refused.
template <typename Text>
std::optional<Text> text_option(std::optional<std::string_view> value) {
  return value ? Text::try_new(*value) : std::nullopt;
}

int encode_challenge(std::span<const std::string_view> options) {
  // The loop below takes names and values in pairs, so an even count is also what keeps options[i
  // + 1] in range.
  if (options.size() % 2 != 0) return bad_line("every option needs a value");
  std::optional<std::string_view> sequence, nonce, cookie, proof;
  for (std::size_t i = 0; i < options.size(); i += 2) {
    const std::string_view name = options[i];
    // The slot points at the variable to fill and is null for an unknown name.
    std::optional<std::string_view>* slot = name == "--sequence" ? &sequence
                                            : name == "--hn"     ? &nonce
                                            : name == "--ac"     ? &cookie
                                            : name == "--sp"     ? &proof
                                                                 : nullptr;
    if (!slot) return bad_line("unknown option " + std::string(name));
    // A filled slot means a repeat. An empty value counts as given too, because the optional then
    // holds an empty view.
    if (*slot) return bad_line(std::string(name) + " given twice");
    *slot = options[i + 1];
  }
  // A missing option and a malformed one both become nullopt, so one message for each option
  // covers both cases.
  const auto number =
      sequence ? parse_number<std::uint32_t>(*sequence, 1, std::numeric_limits<std::uint32_t>::max()) : std::nullopt;
  const auto hn = text_option<HandshakeNonce>(nonce);
  const auto ac = text_option<AddressCookieText>(cookie);
  const auto sp = text_option<PacketProofText>(proof);
  // The first failing check decides the message. All four must pass before the values are
  // dereferenced for the encoder.
  if (!number) return bad_line("--sequence takes 1..4294967295");
  if (!hn) return bad_line("--hn takes 32 lower-case hex characters");
  if (!ac) return bad_line("--ac takes 64 lower-case hex characters");
  if (!sp) return bad_line("--sp takes 64 lower-case hex characters");
  return print_reencoding(AddressChallengePacketCodec::encode({*number, *hn, *ac, *sp}));
}

}  // namespace

bool is_official_message(std::span<const std::string_view> arguments) {
  if (arguments.size() < 2) return false;
  // The decode form takes exactly two arguments. The encode form lets a tail of any length
  // through, so that encode_challenge can answer a wrong one with the usage text.
  return (arguments[0] == "decode" && arguments[1] == "official-hello" && arguments.size() == 2) ||
         (arguments[0] == "encode" && arguments[1] == "address-challenge");
}

int run_official_message(std::span<const std::string_view> arguments) {
  if (arguments[0] == "decode") return decode_hello();
  return encode_challenge(arguments.subspan(2));
}

}  // namespace wire_codec
