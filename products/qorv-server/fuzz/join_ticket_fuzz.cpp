// Join-ticket inspection on arbitrary bytes, over the real host's packet
// crypto with a fixed key, context and clock: every refusal is a value of a
// known kind, nothing is left unretired, and a ticket that is admitted
// consumes once and is refused as used the second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_server/admission/ticket_wire.h"
#include "veva_varu/secret_retirement.h"

namespace {

using namespace qorv_server::admission::ticket_wire;

// The key the corpus tickets are minted with: 32 bytes "ticket-inspection-fuzz-key-32byt".
constexpr std::string_view kKey = "ticket-inspection-fuzz-key-32byt";
constexpr std::int64_t kNow = 1'800'000'000;

[[noreturn]] void unretired(std::string_view) { std::abort(); }

qorv_entry_abi::RawProductHost& host() {
  static auto table = qorv_native::network_services_table();
  static auto raw = qorv_entry_abi::RawProductHost::read(table.data());
  if (!raw) std::abort();
  return *raw;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veva_varu::set_unretired_secret_handler(unretired);
  auto& crypto = host();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto key = std::span(reinterpret_cast<const std::uint8_t*>(kKey.data()), kKey.size());
  CommunityJoinTicketAuthority authority(*CommunityJoinTicketSecret::try_new(key));
  const auto context = *CommunityJoinTicketContext::try_current("worker-fuzz", "00112233445566778899aabbccddeeff");

  auto first = inspect(crypto, authority, context, text, kNow);
  if (!first) {
    check(static_cast<std::uint8_t>(first.error().kind) <= static_cast<std::uint8_t>(TicketRejectionKind::LedgerFull));
    check(!reason_text(first.error().kind).empty());
    check(authority.ledger().empty());
  } else {
    check(first->ticket() == text);
    auto second = inspect(crypto, authority, context, text, kNow);
    check(second.has_value());
    auto admitted = authority.consume(std::move(*first), kNow);
    check(admitted.has_value());
    check(authority.ledger().size() == 1);
    admitted->retire(crypto);
    auto again = authority.consume(std::move(*second), kNow);
    check(!again.has_value() && again.error().reason == TicketRejectionKind::Used);
    again.error().ticket.retire(crypto);
    auto third = inspect(crypto, authority, context, text, kNow);
    check(!third.has_value() && third.error().kind == TicketRejectionKind::Used);
  }
  authority.retire(crypto);
  return 0;
}
