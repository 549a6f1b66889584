// The community HTTP client over libcurl's multi interface.
#include <curl/curl.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "qorv_entry_abi/community_http_functions.h"
#include "qorv_native/community_base_url.h"
#include "qorv_native/community_http.h"
#include "qorv_native/community_http_seams.h"

namespace {

namespace ch = qorv_entry_abi::community_http;
using qorv_native::community::CommunityHttpPoll;

constexpr std::size_t kSlotCount = 4;
constexpr std::size_t kMaxUrlBytes = 2048;  // base URL and path together
// Connecting counts towards the total limit. Requests run one at a time, so with all four slots
// queued the last may wait about 24 seconds before its own 8 begin.
constexpr long kConnectTimeoutMs = 3000;
constexpr long kTotalTimeoutMs = 8000;
constexpr int kWaitMs = 100;  // the longest wait between two looks at the stop flag
constexpr int kUrlTooLong = -2;
constexpr int kTransferFailed = -5;

// A slot goes from free to queued in communityHttpStart, to running and complete in the worker,
// and back to free in communityHttpPoll. kFree must stay 0, because wiping a slot to zero bytes is
// what frees it.
enum SlotState : std::uint32_t { kFree = 0, kQueued = 1, kRunning = 2, kComplete = 3 };

// One request and, once complete, its response.
struct Slot {
  // The state says who may touch the rest of the slot: the main thread when free or complete, the
  // worker alone while running. It changes only under the client's mutex.
  std::uint32_t state;
  std::uint32_t request_id;
  std::uint32_t method;
  char path[ch::kMaxPathBytes + 1];
  char token[ch::kMaxTokenBytes + 1];  // empty for none
  std::uint8_t body[ch::kMaxBodyBytes + 2];
  std::uint64_t body_length;
  std::uint8_t response[ch::kMaxResponseBytes];
  std::uint64_t response_length;
  std::int32_t transport_result;
  std::int32_t http_status;
  std::int32_t curl_result;
  // Set when the response outgrew the buffer. libcurl reports that as a plain write error, so this
  // flag is what tells it from other failures.
  std::uint32_t overflow;
};

struct Client {
  // Guards everything below but `stopping`, which the worker and libcurl's
  // progress callback read without it.
  std::mutex mutex;
  std::condition_variable wake;
  bool initialised = false;
  std::atomic<bool> stopping{false};
  char base_url[ch::kMaxBaseUrlBytes + 1] = {};
  std::thread worker;
  // Not reset by a shutdown, so ids go on counting after a restart.
  std::uint32_t next_request_id = 1;
  Slot slots[kSlotCount] = {};
};

// The one client of the process. Made in static storage on first use and
// never destroyed, so an exit while the worker runs finds nothing torn down.
Client& client() {
  alignas(Client) static unsigned char storage[sizeof(Client)];
  // Placement new keeps the destructor from being registered for exit; destroying a std::thread
  // that is still joinable would end the process through std::terminate.
  static Client* const instance = new (storage) Client();
  return *instance;
}

// Clears a slot whole: token, body and response included. A cleared slot is free.
void wipe(Slot& slot) { explicit_bzero(&slot, sizeof slot); }

std::size_t write_response(char* data, std::size_t size, std::size_t count, void* user) {
  auto& slot = *static_cast<Slot*>(user);
  std::size_t bytes = 0;
  // The subtraction cannot go below zero, since response_length never exceeds the buffer.
  // Comparing with the room left also avoids a sum that could overflow.
  if (__builtin_mul_overflow(size, count, &bytes) || bytes > sizeof slot.response - slot.response_length) {
    slot.overflow = 1;
    return 0;  // libcurl ends the transfer
  }
  std::memcpy(slot.response + slot.response_length, data, bytes);
  slot.response_length += bytes;
  return bytes;
}

int transfer_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes libcurl abort the transfer.
  return client().stopping.load() ? 1 : 0;
}

// Frees a header list after overwriting its texts (one holds the token).
void free_headers(curl_slist* headers) {
  // The texts are libcurl's own copies, so wiping the slot does not reach them. They must be
  // overwritten before the list is freed.
  for (curl_slist* item = headers; item != nullptr; item = item->next) explicit_bzero(item->data, std::strlen(item->data));
  curl_slist_free_all(headers);
}

// Runs the slot's request; the worker holds the slot alone meanwhile.
void perform(Slot& slot, const char* base_url) {
  // Runs without the mutex, so starting and polling other requests never wait for the network. The
  // outcome fields it sets are read by others only after the worker marks the slot complete.
  Client& c = client();
  slot.http_status = 0;
  slot.curl_result = 0;
  const std::size_t base_length = std::strlen(base_url);
  const std::size_t path_length = std::strlen(slot.path);
  if (base_length + path_length > kMaxUrlBytes) {
    slot.transport_result = kUrlTooLong;
    return;
  }
  char url[kMaxUrlBytes + 1];
  std::memcpy(url, base_url, base_length);
  std::memcpy(url + base_length, slot.path, path_length + 1);

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  bool failed = easy == nullptr || multi == nullptr;
  CURLcode result = CURLE_OK;
  if (!failed) {
    // sizeof the literal already counts its NUL, so the longest token fits exactly.
    char authorization[sizeof "Authorization: Bearer " + ch::kMaxTokenBytes];
    const auto append = [&](const char* header) {
      // On failure libcurl returns null and leaves the old list alone. Keeping the old pointer
      // lets free_headers still release it.
      curl_slist* longer = curl_slist_append(headers, header);
      if (longer == nullptr) failed = true;
      else headers = longer;
    };
    append("Accept: application/json");
    if (slot.token[0] != '\0') {
      std::snprintf(authorization, sizeof authorization, "Authorization: Bearer %s", slot.token);
      append(authorization);
      // curl_slist_append copied the text, so this stack copy of the token can go at once.
      explicit_bzero(authorization, sizeof authorization);
    }
    // Only a body is JSON; libcurl would otherwise label a POST as a form and
    // hold a larger body back for a "100 Continue".
    append(slot.body_length != 0 ? "Content-Type: application/json" : "Content-Type:");
    // A header name with nothing after the colon tells libcurl to leave that header out.
    append("Expect:");

    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_response);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &slot);
    // A redirect is handed back as its 3xx status, so the request is not repeated at another
    // address.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which is not sound in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "vortanis/1");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // This sets the lowest version accepted; newer ones may still be negotiated.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Ends the transfer early when the server announces too large a size. A response of
    // unannounced length is caught by write_response.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ch::kMaxResponseBytes));
    // libcurl calls the progress callback only when this is off, and the callback is what lets a
    // shutdown interrupt a transfer.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &transfer_progress);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (slot.method == ch::kDelete) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (slot.method == ch::kPost) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // libcurl keeps this pointer and does not copy the body, so the slot must stay unchanged
      // until the transfer ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, slot.body);
      // With an explicit size the body may contain zero bytes, and an empty POST sends none.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(slot.body_length));
    }
  }
  if (!failed && curl_multi_add_handle(multi, easy) != CURLM_OK) failed = true;
  if (!failed) {
    int running = 1;
    // Each round moves the transfer on and then sleeps until there is network activity or 100 ms
    // have passed, so the stop flag is looked at regularly even on a silent connection.
    while (!c.stopping.load()) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        failed = true;
        break;
      }
      // No running transfer means finished, not successful; the result comes from the message
      // queue below.
      if (running == 0) break;
      if (curl_multi_poll(multi, nullptr, 0, kWaitMs, nullptr) != CURLM_OK) {
        failed = true;
        break;
      }
    }
    if (!failed && !c.stopping.load()) {
      bool finished = false;
      int left = 0;
      while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
          finished = true;
          break;
        }
      }
      if (!finished) failed = true;
    }
    curl_multi_remove_handle(multi, easy);
  }
  long http_status = 0;
  // Gives 0 when no response arrived. The status can be set even if the transfer failed later, for
  // example in the middle of the body.
  if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http_status);
  slot.http_status = static_cast<std::int32_t>(http_status);
  slot.curl_result = static_cast<std::int32_t>(result);
  // The order matters. Stopping comes first because the abort it causes would otherwise look like
  // a failed transfer, and the size checks come before the general failure for the same reason. An
  // HTTP 404 that arrived whole still counts as 0.
  if (c.stopping.load()) slot.transport_result = ch::kStopping;
  else if (slot.overflow != 0 || result == CURLE_FILESIZE_EXCEEDED) slot.transport_result = ch::kResponseTooLarge;
  else if (!failed && result == CURLE_OK) slot.transport_result = 0;
  else slot.transport_result = kTransferFailed;
  free_headers(headers);
  if (multi != nullptr) curl_multi_cleanup(multi);
  if (easy != nullptr) curl_easy_cleanup(easy);
}

void worker_main() {
  Client& c = client();
  while (true) {
    Slot* slot = nullptr;
    {
      // Looking for work and going to sleep happen under one lock, so a request queued in between
      // cannot be missed. The loop looks again after every wake-up, which also covers spurious
      // ones.
      std::unique_lock lock(c.mutex);
      while (slot == nullptr) {
        if (c.stopping.load()) return;
        // The lowest queued slot runs first, not the oldest request: a new request placed in slot
        // 0 overtakes one still waiting in slot 1.
        for (Slot& s : c.slots) {
          if (s.state == kQueued) {
            slot = &s;
            break;
          }
        }
        if (slot == nullptr) c.wake.wait(lock);
      }
      slot->state = kRunning;
    }
    // base_url is read without the lock. That holds because it is written only before this thread
    // starts and after it has been joined.
    perform(*slot, c.base_url);
    std::uint32_t id = 0;
    std::int32_t transport = 0, http = 0, curl = 0;
    std::size_t bytes = 0;
    {
      std::lock_guard lock(c.mutex);
      slot->state = kComplete;
      // The request is done with: its token and body go now, the response
      // when it is polled.
      explicit_bzero(slot->token, sizeof slot->token);
      explicit_bzero(slot->body, sizeof slot->body);
      slot->body_length = 0;
      // Copied for the log line while the lock is held: once it is released, the main thread may
      // poll the slot and reuse it.
      id = slot->request_id;
      transport = slot->transport_result;
      http = slot->http_status;
      curl = slot->curl_result;
      bytes = static_cast<std::size_t>(slot->response_length);
    }
    std::printf("[community-http] completed request=%u transport=%d http=%d curl=%d bytes=%zu\n", id, transport, http,
                curl, bytes);
    std::fflush(stdout);
  }
}

}  // namespace

extern "C" int communityHttpIsSupported() noexcept { return 1; }

extern "C" int communityHttpInit(const char* base_url) noexcept {
  if (base_url == nullptr) return ch::kInvalid;
  const std::size_t length = strnlen(base_url, ch::kMaxBaseUrlBytes + 1);
  if (length < 8 || length > ch::kMaxBaseUrlBytes || base_url[length - 1] == '/') return ch::kInvalid;
  const std::string_view url(base_url, length);
  if (!url.starts_with("https://") && !url.starts_with("http://")) return ch::kInvalid;
  // A bearer token must not travel in clear: plain http only to this machine.
  if (url.starts_with("http://") &&
      !qorv_native::community::valid_base_url(url, qorv_native::community::Schemes::HttpsOrLoopbackHttp)) {
    return ch::kInvalid;
  }
  Client& c = client();
  try {
    std::lock_guard lock(c.mutex);
    // A second call with the same URL changes nothing; another URL needs a shutdown first.
    if (c.initialised) return url == c.base_url ? ch::kDone : ch::kInvalid;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return ch::kStartFailed;
    std::memcpy(c.base_url, base_url, length + 1);
    for (Slot& slot : c.slots) wipe(slot);
    // An earlier shutdown leaves the flag set, and a new worker would return at once, so it is
    // cleared before the thread starts.
    c.stopping.store(false);
    try {
      // The new thread blocks on the mutex until this function returns, so it sees the finished
      // set-up.
      c.worker = std::thread(worker_main);
    } catch (...) {
      explicit_bzero(c.base_url, sizeof c.base_url);
      curl_global_cleanup();
      return ch::kStartFailed;
    }
    c.initialised = true;
    return ch::kDone;
  } catch (...) {
    return ch::kStartFailed;  // the lock could not be taken
  }
}

extern "C" int communityHttpStart(std::uint32_t method, const char* path, const char* bearer_token, const void* body,
                                  std::uint64_t body_length) noexcept {
  if (method > ch::kDelete || path == nullptr || path[0] != '/') return ch::kInvalid;
  // Looking one byte past the limit tells a path of exactly the permitted length from a longer one
  // without scanning on.
  const std::size_t path_length = strnlen(path, ch::kMaxPathBytes + 1);
  const std::size_t token_length = bearer_token != nullptr ? strnlen(bearer_token, ch::kMaxTokenBytes + 1) : 0;
  if (path_length > ch::kMaxPathBytes || token_length > ch::kMaxTokenBytes) return ch::kInvalid;
  if (body_length > ch::kMaxBodyBytes || (body == nullptr && body_length != 0)) return ch::kInvalid;
  Client& c = client();
  try {
    std::lock_guard lock(c.mutex);
    if (!c.initialised || c.stopping.load()) return ch::kUnavailable;
    Slot* slot = nullptr;
    for (Slot& s : c.slots) {
      if (s.state == kFree) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) return ch::kBusy;
    // Zeroes what the code below relies on: the NUL after path and token, which are copied without
    // theirs, and the response length and overflow flag that write_response builds on.
    wipe(*slot);
    slot->request_id = c.next_request_id;
    // After the highest id the count returns to 1, so 0 and negative numbers stay free for the
    // status codes.
    c.next_request_id = c.next_request_id == ch::kMaxRequestId ? 1 : c.next_request_id + 1;
    slot->method = method;
    std::memcpy(slot->path, path, path_length);
    if (token_length != 0) std::memcpy(slot->token, bearer_token, token_length);
    if (body_length != 0) std::memcpy(slot->body, body, static_cast<std::size_t>(body_length));
    slot->body_length = body_length;
    slot->state = kQueued;
    c.wake.notify_one();
    return static_cast<int>(slot->request_id);
  } catch (...) {
    return ch::kUnavailable;
  }
}

extern "C" int communityHttpPoll(CommunityHttpPoll* record) noexcept {
  // The buffer must hold the largest possible response whatever the actual size, so the copy below
  // needs no check and a finished response is never stuck for lack of room.
  if (record == nullptr || record->body == nullptr || record->capacity < ch::kMaxResponseBytes) return ch::kInvalid;
  Client& c = client();
  try {
    std::lock_guard lock(c.mutex);
    if (!c.initialised) return ch::kUnavailable;
    for (Slot& slot : c.slots) {
      if (slot.state != kComplete) continue;
      record->request_id = slot.request_id;
      record->transport_result = slot.transport_result;
      record->http_status = slot.http_status;
      // Failed transfers are handed over as well, with whatever part of the body had arrived, so
      // the caller has to look at transport_result first.
      record->body_length = slot.response_length;
      std::memcpy(record->body, slot.response, static_cast<std::size_t>(slot.response_length));
      // This wipe also frees the slot, so it must come after the copy; each response is delivered
      // once.
      wipe(slot);
      return ch::kDone;
    }
    return ch::kNothing;
  } catch (...) {
    return ch::kUnavailable;
  }
}

extern "C" void communityHttpShutdown() noexcept {
  Client& c = client();
  try {
    {
      std::lock_guard lock(c.mutex);
      if (!c.initialised) return;
      // Set under the mutex so that the worker cannot check the flag, miss the notification and
      // then sleep for good.
      c.stopping.store(true);
    }
    c.wake.notify_all();
    // Joined without holding the mutex, because the worker needs it to complete its current
    // request. Slots, URL and libcurl may be cleared only once the thread is gone.
    if (c.worker.joinable()) c.worker.join();
    {
      std::lock_guard lock(c.mutex);
      // Queued requests and responses not yet polled are dropped here.
      for (Slot& slot : c.slots) wipe(slot);
      explicit_bzero(c.base_url, sizeof c.base_url);
      c.initialised = false;
    }
    curl_global_cleanup();
  } catch (...) {
    // A lock that cannot be taken leaves the client as it was.
  }
}

namespace qorv_native::community::seams {

void set_next_request_id(std::uint32_t id) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  c.next_request_id = id;
}

bool slots_contain(std::span<const std::uint8_t> pattern) {
  // std::search finds an empty pattern at the very start, which would count as a match.
  if (pattern.empty()) return false;
  Client& c = client();
  std::lock_guard lock(c.mutex);
  // Searches the slots as raw bytes, so leftovers in fields that are no longer in use are found
  // too.
  const auto* begin = reinterpret_cast<const std::uint8_t*>(&c.slots[0]);
  const auto* end = begin + sizeof c.slots;
  return std::search(begin, end, pattern.begin(), pattern.end()) != end;
}

}  // namespace qorv_native::community::seams
