#include "qorv_arena_data/canonical_json.h"

#include <string_view>

namespace qorv_arena_data {
namespace {

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

// The source text with its exponent marker written as 'e' and an explicit sign.
void write_number(std::string_view text, std::string& out) {
  const std::size_t marker = text.find_first_of("eE");
  if (marker == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.append(text.substr(0, marker));
  out.push_back('e');
  std::string_view exponent = text.substr(marker + 1);
  if (exponent.empty() || (exponent.front() != '+' && exponent.front() != '-')) out.push_back('+');
  out.append(exponent);
}

}  // namespace

void write_canonical(const qorv_json::Value& value, std::string& out) {
  switch (value.kind) {
    case qorv_json::Kind::Null: out.append("null"); return;
    case qorv_json::Kind::Bool: out.append(value.boolean ? "true" : "false"); return;
    case qorv_json::Kind::Number: write_number(value.text, out); return;
    case qorv_json::Kind::String: write_string(value.text, out); return;
    case qorv_json::Kind::Array:
      out.push_back('[');
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_canonical(value.items[i], out);
      }
      out.push_back(']');
      return;
    case qorv_json::Kind::Object:
      out.push_back('{');
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_string(value.members[i].key, out);
        out.push_back(':');
        write_canonical(value.members[i].value, out);
      }
      out.push_back('}');
      return;
  }
}

}  // namespace qorv_arena_data
