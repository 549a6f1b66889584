#pragma once
// The wire-codec subcommands of official session security: proofs, the key
// transcript, the session keys, and sealing and opening official packets,
// all over the host's packet crypto.
#include <span>
#include <string_view>

namespace wire_codec {

// True for "proof", "transcript", "keys", "seal" and "open".
bool is_session_command(std::string_view command);

// Runs one of them with its arguments (after the command's name); returns the
// exit status. Standard input is read by seal and open only.
int run_session_command(std::string_view command, std::span<const std::string_view> arguments);

}  // namespace wire_codec
