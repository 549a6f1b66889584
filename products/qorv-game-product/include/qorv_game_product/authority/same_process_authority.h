#pragma once
// The real in-process authority: the server's RenderedServerAuthority
// behind the client's interface. It hands the frame's command to the
// server's local peer, drains the server's packet queue for the relay and
// copies the server's presentation state into the world the client's world
// presentation reads. Main thread only.
#include <memory>

#include "qorv_game_product/authority/rendered_server_authority.h"

namespace qorv_game_product {

// Prepares the server's authority for each `RenderedServerSetup`; a refusal is the
// server's error (its text and its variant's name).
class SameProcessAuthorityFactory final : public RenderedServerAuthorityFactory {
 public:
  std::expected<std::unique_ptr<RenderedServerAuthority>, RenderedServerAuthorityError> prepare(
      qorv_host_api::ProductHost& host, const RenderedServerSetup& server_setup) override;
};

}  // namespace qorv_game_product
