#pragma once
// How wire-codec answers a decoded packet: "ok <hex of its canonical
// re-encoding>" on standard output, or "wire-codec: error: <text>" on
// standard error with exit 1.
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

#include "qorv_protocol/encoder.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "wire_input.h"

namespace wire_codec {

inline int refuse(const qorv_protocol::ProtocolCodecError& error) {
  return qorv_tool::fail(kTool, "error: " + qorv_protocol::message(error), qorv_tool::kExitRefused);
}

template <std::size_t N>
int print_reencoding(const qorv_protocol::CodecResult<qorv_protocol::Encoder<N>>& encoded) {
  if (!encoded) return refuse(encoded.error());
  std::cout << "ok " << veva_varu::hex::encode(encoded->bytes()) << "\n";
  return qorv_tool::kExitOk;
}

}  // namespace wire_codec
