#pragma once
// Secrets read through the host: the reference that names one and the owned
// value that holds its bytes until it is dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "veva_varu/secret_bytes.h"

namespace qorv_host_api {

// Selects only the wording of the host's diagnostic.
enum class SecretKind : std::uint32_t { Generic = 1, JoinTicket = 2, PacketKey = 3 };

// Where the host finds a secret: "env:" and a variable name. The host checks
// the form; the text is borrowed and must outlive the reference.
struct SecretReference {
  std::string_view locator;
  SecretKind kind = SecretKind::Generic;
};

// Overwrites `bytes` with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

// An owned secret of 1 to 4,096 bytes: the one secret buffer of the
// project, move-only and overwritten with zeros when dropped.
using SecretValue = veva_varu::SecretBytes;

}  // namespace qorv_host_api
