/*
 * Runs the map download server through the host and keeps the authority's offered transfer terms
 * in step with it. replace() stops the held server, starts one for the new source and offers its
 * port; pump() polls it and, once it is given up, offers the package again as disabled. Both build
 * their terms with content_terms(), where port 0 stands for no server. source_ is set only after a
 * started server's offer is accepted, and without it pump() and stop() leave the host alone.
 */
#include "qorv_server/rendered_authority/content_server.h"

#include <array>

#include "qorv_host_api/content_transfer_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "veva_varu/hex.h"

namespace qorv_server::rendered_authority {

namespace {

// The offer's transfer policies.
constexpr std::uint8_t kLanHttp = 1;
constexpr std::uint8_t kDisabled = 2;

std::expected<void, ContentServerError> offer(qorv_host_api::ProductHost& host, RenderedServerAuthority& authority,
                                              const MapTransferTerms& terms) {
  if (!authority.update_map_acquisition(host, terms)) return std::unexpected(ContentServerError::Authority);
  return {};
}

}  // namespace

std::string_view variant_name(ContentServerError error) {
  switch (error) {
    case ContentServerError::Configuration: return "Configuration";
    case ContentServerError::Authority: return "Authority";
  }
  return "Configuration";
}

std::string_view message(ContentServerError error) {
  switch (error) {
    case ContentServerError::Configuration: return "content server has no authority or an invalid request";
    case ContentServerError::Authority: return "content server offer was refused by the authority";
  }
  return "content server failed";
}

MapTransferTerms content_terms(const ContentServerSource& source, std::uint16_t port) {
  MapTransferTerms terms;
  terms.package_bytes = source.package_bytes;
  terms.package_sha256 = source.digest_hex;
  terms.content_port = port;
  terms.transfer_policy = kLanHttp;
  if (port == 0) {
    terms.transfer_policy = kDisabled;
    // A disabled offer names a package only together with a package's size.
    if (source.package_bytes == 0 || source.package_bytes > qorv_host_api::ContentDownloadBuffer::kMaxPackageBytes) {
      // A size of 0, or one byte above kMaxPackageBytes, drops both size and digest; a size of
      // exactly kMaxPackageBytes keeps both.
      terms.package_bytes = 0;
      terms.package_sha256.reset();
    }
  }
  return terms;
}

std::optional<qorv_host_api::ContentServerRequest> content_server_request(const qorv_protocol::MapOffer& offer,
                                                                          const ContentServerSource& source) {
  std::array<std::uint8_t, 32> digest{};
  // A digest that fails to decode ends here, and replace() then reports Configuration without
  // starting a server.
  if (!veva_varu::hex::decode_lower_into(source.digest_hex, digest)) return std::nullopt;
  return qorv_host_api::ContentServerRequest::try_new(kContentServerBindAddress, 0,
                                                      offer.fields().artifact_digest.to_bytes(), digest,
                                                      source.package_path);
}

std::expected<void, ContentServerError> RenderedContentServer::replace(
    qorv_host_api::ProductHost& host, RenderedServerAuthority* authority,
    const std::optional<ContentServerSource>& source) {
  // 1. The held server goes first, whatever follows.
  stop(host);
  // 2-4. What to start.
  if (!source) return {};
  // A null authority matters only when there is a source: with none, replace() has already
  // returned success after stopping the held server.
  if (authority == nullptr) return std::unexpected(ContentServerError::Configuration);
  const auto request = content_server_request(authority->lane().configuration.map_offer, *source);
  if (!request) return std::unexpected(ContentServerError::Configuration);
  // 5. Started: offered on its port, or stopped again when refused. Refused:
  // offered as disabled, and the match runs without downloads.
  const auto started = host.start_content_server(*request);
  // Success here leaves source_ empty, so later pump() calls return at once and do not try a
  // restart.
  if (!started) return offer(host, *authority, content_terms(*source, 0));
  if (auto offered = offer(host, *authority, content_terms(*source, *started)); !offered) {
    // source_ is not set yet, so stop() would skip the host; the new server has to be stopped
    // directly.
    host.stop_content_server();
    return offered;
  }
  source_ = *source;
  port_ = *started;
  return {};
}

std::expected<void, ContentServerError> RenderedContentServer::pump(qorv_host_api::ProductHost& host,
                                                                    RenderedServerAuthority* authority) {
  if (!source_) return {};
  const auto polled = host.poll_content_server(kContentServerPollBudget);
  if (polled) {
    failures_ = 0;
    return {};
  }
  if (failures_ < 255) ++failures_;
  const bool unavailable = polled.error().kind == qorv_host_api::ContentTransferError::Kind::Unavailable;
  // Unavailable takes the server down on the first failure; other errors must come
  // kContentServerFailureLimit times in a row, since a good poll resets the count.
  if (!unavailable && failures_ < kContentServerFailureLimit) return {};
  // Taken down: the authority hears of it with the package the server served.
  const ContentServerSource served = *source_;
  // stop() empties source_, hence the copy taken before it.
  stop(host);
  if (authority == nullptr) return std::unexpected(ContentServerError::Configuration);
  return offer(host, *authority, content_terms(served, 0));
}

void RenderedContentServer::stop(qorv_host_api::ProductHost& host) {
  if (source_) {
    source_.reset();
    port_ = 0;
    host.stop_content_server();
  }
  failures_ = 0;
}

}  // namespace qorv_server::rendered_authority
