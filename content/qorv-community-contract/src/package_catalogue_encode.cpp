/*
 * Writes a catalogue document as indented JSON with a fixed key order and a final line feed.
 * Nothing is validated: the values go out as they stand, with only strings escaped. Since decoding
 * computes its digest over the raw bytes, a change to spacing, key order or escapes here changes
 * the digest of every catalogue written afterwards.
 */
#include <cstdio>
#include <string>

#include "qorv_community_contract/package_catalogue/codec.h"

namespace qorv_community_contract::package_catalogue {
namespace {

// A JSON string: the quotation mark and the backslash escaped, bytes below
// 0x20 as \u00XX; everything else as it is.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // The unsigned value matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise
    // be negative, count as below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Writes neither comma nor line feed; the caller puts separators between fields.
void append_field(std::string& out, std::string_view indent, std::string_view key, std::string_view text) {
  out += indent;
  append_string(out, key);
  out += ": ";
  append_string(out, text);
}

void append_number(std::string& out, std::string_view indent, std::string_view key, std::uint32_t value) {
  out += indent;
  append_string(out, key);
  out += ": ";
  out += std::to_string(value);
}

}  // namespace

std::string CommunityPackageCatalogueCodec::encode(const CommunityPackageCatalogueDocument& document) {
  std::string out = "{\n";
  append_number(out, "  ", "schemaVersion", document.schema_version);
  out += ",\n";
  append_field(out, "  ", "order", text(document.order));
  out += ",\n";
  append_field(out, "  ", "sourceMode", text(document.source_mode));
  // With no maps the loop adds nothing, and the closing bracket still lands on its own line.
  out += ",\n  \"maps\": [\n";
  constexpr std::string_view kIndent = "      ";
  for (std::size_t i = 0; i < document.maps.size(); ++i) {
    const CommunityPackageMap& map = document.maps[i];
    out += "    {\n";
    append_number(out, kIndent, "order", map.order);
    out += ",\n";
    append_field(out, kIndent, "filename", map.filename);
    out += ",\n";
    append_field(out, kIndent, "arenaId", map.arena_id);
    out += ",\n";
    append_field(out, kIndent, "sourceGameplaySha256", map.source_gameplay_sha256);
    out += ",\n";
    append_field(out, kIndent, "artifactSha256", map.artifact_sha256);
    out += ",\n";
    append_number(out, kIndent, "schemaVersion", map.schema_version);
    out += ",\n";
    append_field(out, kIndent, "compilerVersion", map.compiler_version);
    out += ",\n";
    append_field(out, kIndent, "generatorVersion", map.generator_version);
    out += ",\n";
    append_field(out, kIndent, "rulesetVersion", map.ruleset_version);
    out += ",\n";
    append_field(out, kIndent, "source", map.source);
    // Only entries with a successor get a comma, as JSON allows none after the last element.
    out += i + 1 < document.maps.size() ? "\n    },\n" : "\n    }\n";
  }
  out += "  ]";
  // An absent optional is left out, not written as null. Its separator is written with it, so that
  // no comma dangles when both are absent.
  if (document.order_authority_sha256) {
    out += ",\n";
    append_field(out, "  ", "orderAuthoritySha256", *document.order_authority_sha256);
  }
  if (document.default_arena_id) {
    out += ",\n";
    append_field(out, "  ", "defaultArenaId", *document.default_arena_id);
  }
  out += "\n}\n";
  return out;
}

}  // namespace qorv_community_contract::package_catalogue
