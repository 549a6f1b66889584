#pragma once
// The official server's side of the handshake in wire-codec:
//   decode official-hello  reads a client's hello as hex on standard input and
//                          prints its fields as the server reads them;
//   encode address-challenge --sequence N --hn TEXT --ac TEXT --sp TEXT
//                          prints "ok <hex>" of the challenge the server sends.
#include <span>
#include <string_view>

namespace wire_codec {

// Whether the command line (after the program's name) is one of these two.
bool is_official_message(std::span<const std::string_view> arguments);

// Runs it; returns the exit status (a refused hello 1, a bad command line or
// input that is not hex 2).
int run_official_message(std::span<const std::string_view> arguments);

}  // namespace wire_codec
