#pragma once
// RenderedContentServer: the content server a client that hosts a LAN match
// runs through its host, so that LAN peers can download the match's arena
// package over LAN HTTP. It keeps the in-client authority's map offer in
// step with it: while a server runs, the authority offers the package as
// "lan-http-v1" on the server's bound port; a refused start or a server taken
// down after failing polls is offered as "disabled". `Game` and
// authority-probe both serve through this one class. Main thread only; at
// most one server is held.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_server/rendered_authority/rendered_server_setup.h"

namespace qorv_host_api {
class ProductHost;
class ContentServerRequest;
}  // namespace qorv_host_api
namespace qorv_protocol {
class MapOffer;
}

namespace qorv_server::rendered_authority {

class RenderedServerAuthority;

// The byte budget of one poll: the largest the host takes.
inline constexpr std::uint64_t kContentServerPollBudget = 262144;
// Consecutive failed polls that take the server down.
inline constexpr std::uint8_t kContentServerFailureLimit = 3;
// The server listens on every interface, on a port the host chooses.
inline constexpr std::string_view kContentServerBindAddress = "0.0.0.0";

// What to serve. The package file is served from its own path, which the
// host wants named "<offered artifact digest in lower-case hex>.kelmap".
struct ContentServerSource {
  std::string package_path;   // 1..4,096 bytes, no NUL
  std::string digest_hex;     // the package's SHA-256, 64 lower-case hexadecimal characters
  std::uint32_t identifier = 0;  // carried with the package by the configuration; compared only
  std::uint32_t package_bytes = 0;  // the package's size, offered to peers (1..16 MiB)

  bool operator==(const ContentServerSource&) const = default;
};

// Why a replacement or a poll failed the caller: no authority or an invalid
// request (Configuration), or the authority refused the new offer (Authority).
enum class ContentServerError : std::uint8_t { Configuration, Authority };

// "Configuration" or "Authority".
std::string_view variant_name(ContentServerError error);
// The error's fixed English text.
std::string_view message(ContentServerError error);

// The transfer terms the authority offers for `source`: "lan-http-v1" on
// `port` with the package's digest and size; for port 0 (no server runs)
// "disabled", with the digest and size when the size is a package's (1..16
// MiB) and without both otherwise.
MapTransferTerms content_terms(const ContentServerSource& source, std::uint16_t port);

// The host's request for `source` under `offer`: bound to 0.0.0.0 on any
// free port, the offer's artifact digest as the package's identity and the
// source's digest as its content digest. Nothing when the path is empty,
// over 4,096 bytes or holds a NUL, or the digest is not 64 lower-case
// hexadecimal characters.
std::optional<qorv_host_api::ContentServerRequest> content_server_request(const qorv_protocol::MapOffer& offer,
                                                                          const ContentServerSource& source);

class RenderedContentServer {
 public:
  // Stops the held server (the failure count back to 0), then serves
  // `source`: none succeeds at once; without an authority, or for an
  // invalid request, Configuration. A started server is offered on its port
  // and held; should the authority refuse that offer, the server is stopped
  // again (Authority). A refused start is offered as "disabled" and nothing
  // is held (Authority when the authority refuses that).
  std::expected<void, ContentServerError> replace(qorv_host_api::ProductHost& host,
                                                  RenderedServerAuthority* authority,
                                                  const std::optional<ContentServerSource>& source);

  // One poll of the held server with the full budget, once per frame after
  // the authority's update. A success clears the failure count. An
  // unavailable server, or the third failure in a row, is taken down and the
  // authority offers the package as "disabled": Configuration without an
  // authority, Authority when it refuses. Nothing held: success.
  std::expected<void, ContentServerError> pump(qorv_host_api::ProductHost& host, RenderedServerAuthority* authority);

  // Stops the held server, if any, and clears the failure count; the
  // authority is not told (it is being replaced or shut down).
  void stop(qorv_host_api::ProductHost& host);

  bool running() const { return source_.has_value(); }
  // The bound port of the held server; 0 when none is held.
  std::uint16_t port() const { return port_; }
  // Failed polls in a row since the last success, start or stop.
  std::uint8_t failures() const { return failures_; }
  // What the held server serves.
  const std::optional<ContentServerSource>& source() const { return source_; }

 private:
  std::optional<ContentServerSource> source_;
  std::uint16_t port_ = 0;
  std::uint8_t failures_ = 0;
};

}  // namespace qorv_server::rendered_authority
