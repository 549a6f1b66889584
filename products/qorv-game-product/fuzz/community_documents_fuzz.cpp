// Any bytes read as every kind's answer and as a refusal's problem: nothing
// a reader takes is anything but one JSON value that the project's JSON
// reader also reads, with no key repeated at the top; the acceptance rules
// run on whatever decodes, and a reduced directory keeps only compatible
// servers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <variant>

#include "qorv_game_product/community/community_documents.h"
#include "qorv_json/json.h"

namespace community = qorv_game_product::community;

namespace {

// What the reader took is JSON to the general reader too.
void check_json(std::string_view body) {
  const auto parsed = qorv_json::parse(body);
  if (!parsed || !parsed->root().is_object() || parsed->root().repeated_key()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::uint8_t kind = 0; kind <= 8; ++kind) {
    auto document = community::decode_success(kind, body);
    if (!document) continue;
    if (kind == 8) std::abort();
    if (kind == 4) {
      if (!std::holds_alternative<community::PartyLeft>(*document)) std::abort();
      continue;
    }
    check_json(text);
    for (const std::uint64_t slots : {std::uint64_t{1}, std::uint64_t{6}}) {
      if (!community::acceptable(*document, slots)) continue;
      if (auto* directory = std::get_if<community::ServerList>(&*document)) {
        auto servers = directory->servers;
        community::keep_compatible(servers, slots);
        for (const auto& server : servers) {
          if (!server.compatible(slots)) std::abort();
        }
      }
    }
  }
  if (const auto problem = community::Problem::from_json_slice(body)) {
    check_json(text);
    (void)problem->valid();
  }
  return 0;
}
