// The map client: connecting, sending the request, reading and judging the
// response head, and handing out the body.
#include "qorv_native/map_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "http_text.h"
#include "qorv_native/map_transfer_protocol.h"
#include "qorv_native/network_sha256.h"
#include "socket_io.h"

namespace {

namespace sio = qorv_native::socket_io;
namespace http_text = qorv_native::http_text;

// Values of 0 and above are ordinary outcomes and negative ones are failures. The pump relies on
// that sign when it tests a step's result with < 0, so a new code must keep to the right side of
// zero.
constexpr int kProgress = 0;
constexpr int kNothing = 1;
constexpr int kComplete = 2;
constexpr int kNotStarted = -1;
constexpr int kInvalid = -2;
constexpr int kUnresolved = -3;
constexpr int kConnection = -4;
constexpr int kMalformed = -5;
constexpr int kAlreadyRunning = -10;

// Start moves Idle to Connecting, or straight to Sending when connect finishes at once; the pump
// then goes through Sending, Head and Body to Complete. A failing pump step leads to Failed.
// Complete and Failed last until Stop, because Start accepts nothing but Idle.
enum class State : int { Idle, Connecting, Sending, Head, Body, Complete, Failed };

struct MapClient {
  State state = State::Idle;
  int failure = 0;  // kept for Failed
  // Holds -1 while no connection is open.
  int socket = -1;
  char address[256] = {};
  std::uint16_t port = 0;
  char artifact_hex[qorv_native::kMapDigestHexBytes + 1] = {};
  char package_hex[qorv_native::kMapDigestHexBytes + 1] = {};
  std::uint64_t resume_offset = 0;
  char request[qorv_native::kMapClientRequestMaxBytes + 1] = {};
  std::size_t request_length = 0;
  std::size_t request_sent = 0;
  // May hold the first body bytes behind the head, since recv does not stop at the blank line. The
  // extra byte keeps room for the terminator that is written after each receive.
  char head[qorv_native::kMapHeadBufferBytes + 1] = {};
  std::size_t head_received = 0;
  // Known once the head is accepted.
  std::size_t head_length = 0;
  // Together with head_length this marks where the next unread body byte lies in the head buffer.
  std::size_t early_body_taken = 0;  // body bytes that came with the head and were handed out
  std::uint64_t content_length = 0;
  std::uint64_t total = 0;
  std::uint32_t status = 0;
  std::uint64_t delivered = 0;  // body bytes handed to the caller so far
};

// The one exchange of the process. Start, Pump and Stop share it and take no lock, so calls to
// them must not overlap.
MapClient g_client;

// The socket is closed before the assignment, because the fresh value overwrites the descriptor.
// The state falls back to Idle, which lets Start run again.
void clear() {
  sio::close_socket(g_client.socket);
  g_client = MapClient{};
}

// Stores the code so that later pumps return the same failure without touching the network.
// Returning it as well lets a step end with a single return statement.
int fail(int code) {
  sio::close_socket(g_client.socket);
  g_client.state = State::Failed;
  g_client.failure = code;
  return code;
}

// Accepts 1 to 255 characters from '!' to '~'. Spaces, CR and LF are refused, so the address
// cannot end the Host line it is later written into.
bool address_text(const char* address) {
  if (address == nullptr) return false;
  const std::size_t length = strnlen(address, 256);
  if (length == 0 || length > 255) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    if (c < 33 || c > 126) return false;
  }
  return true;
}


// The request of the exchange; false when it is not 1 to 1,023 bytes.
bool format_request() {
  http_text::Writer w(g_client.request, qorv_native::kMapClientRequestMaxBytes);
  // A colon means an IPv6 literal, which needs brackets to keep its own colons apart from the
  // port: "::1" with port 8080 becomes "Host: [::1]:8080".
  const bool bracketed = std::strchr(g_client.address, ':') != nullptr;
  w.text("GET /maps/");
  w.text(g_client.artifact_hex);
  w.text(".kelmap HTTP/1.1\r\nHost: ");
  if (bracketed) w.text("[");
  w.text(g_client.address);
  if (bracketed) w.text("]");
  w.text(":");
  w.number(g_client.port);
  // If-Match names the wanted package by its quoted digest, so a host holding a different package
  // can answer 412 instead of sending other bytes.
  w.text("\r\nAccept: application/octet-stream\r\nAccept-Encoding: identity\r\nIf-Match: \"");
  w.text(g_client.package_hex);
  w.text("\"\r\n");
  // A fresh download sends no Range field and asks for the whole package. An offset of 4096 adds
  // "Range: bytes=4096-", meaning from that byte to the end.
  if (g_client.resume_offset != 0) {
    w.text("Range: bytes=");
    w.number(g_client.resume_offset);
    w.text("-\r\n");
  }
  w.text("Connection: close\r\n\r\n");
  if (!w.ok() || w.length() == 0) return false;
  g_client.request_length = w.length();
  g_client.request[g_client.request_length] = '\0';
  return true;
}

// Connecting: a zero-timeout poll for writability and errors.
int pump_connecting(bool& progress) {
  pollfd p{g_client.socket, POLLOUT | POLLPRI, 0};
  const int ready = ::poll(&p, 1, 0);
  // A poll interrupted by a signal says nothing about the connection, so the caller may pump
  // again.
  if (ready < 0) return errno == EINTR ? kNothing : fail(kConnection);
  if (ready == 0) return kNothing;
  int error = 0;
  socklen_t length = sizeof error;
  // The outcome of a non-blocking connect is kept on the socket. Writability alone also follows a
  // refused connection, so SO_ERROR has to be read before the state moves on.
  if (::getsockopt(g_client.socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0 ||
      (p.revents & (POLLERR | POLLHUP | POLLNVAL | POLLPRI)) != 0) {
    return fail(kConnection);
  }
  if ((p.revents & POLLOUT) == 0) return kNothing;
  g_client.state = State::Sending;
  progress = true;
  return kProgress;
}

// Makes one send of at most the remaining budget. A partial send leaves the state at Sending, and
// the next pump continues at request_sent. A send that would block is no failure and leaves
// progress unchanged.
int pump_sending(std::uint64_t& budget, bool& progress) {
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(g_client.request_length - g_client.request_sent, budget));
  const ssize_t sent = ::send(g_client.socket, g_client.request + g_client.request_sent, want, MSG_NOSIGNAL);
  if (sent < 0 && !sio::not_now(errno)) return fail(kConnection);
  if (sent > 0) {
    g_client.request_sent += static_cast<std::size_t>(sent);
    budget -= static_cast<std::uint64_t>(sent);
    progress = true;
    if (g_client.request_sent == g_client.request_length) g_client.state = State::Head;
  }
  return kProgress;
}

// Receives once, then parses the whole buffer again from its start, so a head may arrive in pieces
// of any size. The state becomes Body once the parser accepts the head.
int pump_head(std::uint64_t& budget, bool& progress) {
  if (g_client.head_received >= qorv_native::kMapHeadBufferBytes) return fail(kMalformed);
  // Sending may have used up the budget. A recv for zero bytes returns 0, which would be taken
  // below for a closed connection.
  if (budget == 0) return kProgress;
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(qorv_native::kMapHeadBufferBytes - g_client.head_received, budget));
  const ssize_t got = ::recv(g_client.socket, g_client.head + g_client.head_received, want, 0);
  if (got < 0) return sio::not_now(errno) ? kProgress : fail(kConnection);
  if (got == 0) return fail(kMalformed);
  g_client.head_received += static_cast<std::size_t>(got);
  g_client.head[g_client.head_received] = '\0';
  budget -= static_cast<std::uint64_t>(got);
  progress = true;
  qorv_native::MapResponseHead head;
  const int parsed = networkContentParseResponseHeader(g_client.head, g_client.head_received, g_client.package_hex,
                                                       g_client.resume_offset, &head);
  // 1 means the head is still unfinished. That is acceptable while the buffer has room, but with a
  // full buffer it could never be completed.
  if (parsed == 1) {
    return g_client.head_received >= qorv_native::kMapHeadBufferBytes ? fail(kMalformed) : kProgress;
  }
  // Stored before the result is judged, so that the pump can report the status and total of a
  // refused response too.
  g_client.status = head.status;
  g_client.total = head.total;
  if (parsed != 0) return fail(parsed);
  g_client.content_length = head.content_length;
  g_client.head_length = static_cast<std::size_t>(head.head_length);
  // The peer must not send more than it announced: 300 bytes received with a head of 200 and a
  // content length of 50 leave 100 body bytes, and the exchange fails.
  if (g_client.head_received - g_client.head_length > g_client.content_length) return fail(kMalformed);
  g_client.state = State::Body;
  return kProgress;
}

// Fills the caller's buffer from one source per call: first the body bytes left in the head
// buffer, and after those are used up, a single recv into the buffer itself.
int pump_body(qorv_native::MapDownloadProgress& progress, std::uint64_t budget, bool made_progress) {
  // At least 1 here, since the pump refuses a zero capacity and does not call this with an empty
  // budget.
  const std::uint64_t n = std::min({progress.capacity, budget, qorv_native::kMapClientMaxChunk});
  const std::size_t early = g_client.head_received - g_client.head_length - g_client.early_body_taken;
  std::uint64_t count = 0;
  if (early > 0) {
    count = std::min<std::uint64_t>(early, n);
    std::memcpy(progress.buffer, g_client.head + g_client.head_length + g_client.early_body_taken,
                static_cast<std::size_t>(count));
    g_client.early_body_taken += static_cast<std::size_t>(count);
  } else {
    // Capped at what is left of the content length, so bytes beyond the body are never read into
    // the caller's buffer.
    const auto want = static_cast<std::size_t>(std::min(g_client.content_length - g_client.delivered, n));
    const ssize_t got = ::recv(g_client.socket, progress.buffer, want, 0);
    if (got < 0) {
      // Earlier steps of the same pump may have moved data, and that still counts as progress
      // although no body byte is there yet.
      if (sio::not_now(errno)) return made_progress ? kProgress : kNothing;
      return fail(kConnection);
    }
    // The peer closed before the announced length was reached.
    if (got == 0) return fail(kMalformed);
    count = static_cast<std::uint64_t>(got);
  }
  progress.delivered = count;
  g_client.delivered += count;
  if (g_client.delivered == g_client.content_length) {
    sio::close_socket(g_client.socket);
    g_client.state = State::Complete;
    progress.complete = 1;
    return kComplete;
  }
  return kProgress;
}

}  // namespace

extern "C" int networkContentClientStart(const char* address, std::uint16_t port, const char* artifact_hex,
                                         const char* package_hex, std::uint64_t resume_offset) noexcept {
  // A finished or failed exchange also counts as running until Stop has cleared it.
  if (g_client.state != State::Idle) return kAlreadyRunning;
  if (!address_text(address) || port == 0 || !http_text::is_digest_text(artifact_hex) ||
      !http_text::is_digest_text(package_hex) || resume_offset > qorv_native::kMapClientMaxResumeOffset) {
    return kInvalid;
  }
  // Zeroes the buffers, which the copies below need: they copy no terminator and rely on the zero
  // that follows.
  clear();
  std::memcpy(g_client.address, address, strnlen(address, 255));
  g_client.port = port;
  std::memcpy(g_client.artifact_hex, artifact_hex, qorv_native::kMapDigestHexBytes);
  std::memcpy(g_client.package_hex, package_hex, qorv_native::kMapDigestHexBytes);
  g_client.resume_offset = resume_offset;
  if (!format_request()) {
    clear();
    return kInvalid;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char port_text[8];
  std::snprintf(port_text, sizeof port_text, "%u", static_cast<unsigned>(port));
  sio::AddressList addresses;
  if (!addresses.resolve(g_client.address, port_text, hints)) {
    clear();
    return kUnresolved;
  }
  // Keeps the first address on which a connect succeeds or gets under way. A failure found later,
  // while connecting, ends the exchange in the pump.
  for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (!sio::set_non_blocking(fd)) {
      sio::close_socket(fd);
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      // An interrupted connect carries on in the background, so EINTR is handled like EINPROGRESS
      // and the pump finds out the result.
      g_client.state = State::Sending;
    } else if (errno == EINPROGRESS || errno == EAGAIN || errno == EINTR) {
      g_client.state = State::Connecting;
    } else {
      sio::close_socket(fd);
      continue;
    }
    g_client.socket = fd;
    return kProgress;
  }
  clear();
  return kConnection;
}

// Runs as many steps as it can in one call, each falling through to the next once its state is
// reached, and they share one byte budget. The caller repeats it until it returns 2 or a negative
// code.
extern "C" int networkContentClientPump(qorv_native::MapDownloadProgress* progress, std::uint64_t budget) noexcept {
  if (g_client.state == State::Idle) return kNotStarted;
  if (progress == nullptr || progress->buffer == nullptr || progress->capacity == 0 || budget == 0) return kInvalid;
  budget = std::min(budget, qorv_native::kMapClientMaxBudget);
  // The position means something only once a body is coming: before the
  // head is accepted a pump reports no position, so connecting and sending
  // read as "no data yet" also for a resumed download.
  const auto report = [progress] {
    progress->position = g_client.head_length != 0 ? g_client.resume_offset + g_client.delivered : 0;
    progress->total = g_client.total;
    progress->status = g_client.status;
  };
  progress->delivered = 0;
  progress->complete = 0;
  report();
  if (g_client.state == State::Complete) {
    progress->complete = 1;
    return kComplete;
  }
  if (g_client.state == State::Failed) return g_client.failure;

  bool made_progress = false;
  if (g_client.state == State::Connecting) {
    const int connected = pump_connecting(made_progress);
    // Covers both a connection still pending and a failed one; a finished one goes on to send in
    // this same call.
    if (g_client.state != State::Sending) return connected;
  }
  if (g_client.state == State::Sending) {
    const int sent = pump_sending(budget, made_progress);
    if (sent < 0) return sent;
    if (g_client.state == State::Sending) return made_progress ? kProgress : kNothing;
  }
  if (g_client.state == State::Head) {
    const int read = pump_head(budget, made_progress);
    if (read < 0) {
      report();
      return read;
    }
    if (g_client.state == State::Head) return made_progress ? kProgress : kNothing;
    // The position and total became known just now, so the values reported at the start of the
    // call are renewed before any body is handed out.
    report();
  }
  // The reported position is taken before this chunk is added, so it is the offset of the chunk's
  // first byte: a resume at 1000 with 500 bytes already delivered gives 1500.
  if (g_client.state == State::Body && budget > 0) return pump_body(*progress, budget, made_progress);
  return made_progress ? kProgress : kNothing;
}

extern "C" void networkContentClientStop() noexcept { clear(); }
