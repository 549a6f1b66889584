#pragma once
// The lines of the network ramming and beam harnesses, joined from their
// pieces: texts as they are, integers in decimal, floats in their shortest
// fixed form (trusted_lan::decimal), booleans as "true" or "false".
#include <concepts>
#include <string>
#include <string_view>

#include "trusted_lan/log_text.h"

namespace qorv_server::network_acceptance {

inline void append(std::string& out, std::string_view text) { out += text; }
inline void append(std::string& out, const std::string& text) { out += text; }
inline void append(std::string& out, const char* text) { out += text; }
inline void append(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void append(std::string& out, float value) { out += trusted_lan::decimal(value); }
inline void append(std::string& out, double value) { out += trusted_lan::decimal(static_cast<float>(value)); }
template <std::integral T>
requires(!std::same_as<T, bool>) void append(std::string& out, T value) {
  out += std::to_string(static_cast<std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>(value));
}

template <typename... Pieces>
std::string join(const Pieces&... pieces) {
  std::string out;
  (append(out, pieces), ...);
  return out;
}

}  // namespace qorv_server::network_acceptance
