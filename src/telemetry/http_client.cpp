/*
 * Sends a POST over HTTPS with libcurl and reports how it ended. build prepares one share handle
 * with its locks; each post then makes its own easy and multi handles, attaches that share and
 * drives the transfer on the calling thread. post therefore blocks until the request completes,
 * fails, times out or is cancelled. Several threads may post through one client, since the lock
 * callbacks guard the data libcurl shares between them.
 */
#include "telemetry/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace vh {

// DNS answers and TLS sessions are shared between the requests of this client;
// libcurl asks for the locks through the callbacks below.
struct TelemetryHttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Runs before the mutexes are destroyed, which matters because libcurl calls the lock callbacks
  // during the cleanup. It also frees the handle when build gives up halfway.
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
};

namespace {

// There is one mutex for each kind of data, so DNS and TLS session access do not hold each other
// up. The access mode is ignored: readers exclude one another as well.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto* shared = static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user);
  (*shared)[static_cast<size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  auto* shared = static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user);
  (*shared)[static_cast<size_t>(data)].unlock();
}

// Claiming the full size keeps the transfer going, as a smaller number makes libcurl abort with a
// write error. Without a callback libcurl would print the body to standard output.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool global_init_ok() {
  // The static runs the setup once even when threads race here, and a failure is remembered, not
  // retried.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// "Name: value" where the value holds no control characters: a line break would
// smuggle another header in. Bytes above 0x7f pass as opaque octets, so a release
// name with accents still reaches the error service.
bool is_valid_header_line(const std::string& header) {
  const auto colon = header.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (char ch : header) {
    const auto c = static_cast<unsigned char>(ch);
    // The cast above matters: where char is signed, a byte such as 0xC3 would be negative and fail
    // the < 0x20 test.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool is_cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_acquire); }

}  // namespace

TelemetryHttpClient::TelemetryHttpClient(HttpClientSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

TelemetryHttpClient::~TelemetryHttpClient() = default;

std::shared_ptr<TelemetryHttpClient> TelemetryHttpClient::build(const HttpClientSettings& settings) {
  if (!global_init_ok()) return nullptr;
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return nullptr;
  // Points into the heap object, so the address stays good when the unique_ptr moves into the
  // client below.
  void* user = &shared->locks;
  if (curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_share) != CURLSHE_OK ||
      curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_share) != CURLSHE_OK ||
      curl_share_setopt(shared->share, CURLSHOPT_USERDATA, user) != CURLSHE_OK ||
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
    return nullptr;
  return std::shared_ptr<TelemetryHttpClient>(new TelemetryHttpClient(settings, std::move(shared)));
}

HttpPostResult TelemetryHttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                                         const std::string& body, const std::atomic<bool>* cancel) const {
  HttpPostResult result;
  if (is_cancelled(cancel)) {
    result.kind = HttpPostResult::Kind::Cancelled;
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  // The kind stays at its default, TransportError, for failures that set only the error text.
  if (!easy || !multi) {
    result.error = "client unavailable";
    return result;
  }
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& header : headers) {
    // A header with a line break would smuggle another header in; refuse the request.
    if (!is_valid_header_line(header)) {
      result.kind = HttpPostResult::Kind::InvalidRequest;
      result.error = "invalid header";
      return result;
    }
    // On failure the old list is untouched and still owned by the unique_ptr. On success a
    // non-empty list keeps its head, so grown may equal the held pointer; without the release
    // first, reset would free the list it is about to keep.
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (!grown) {
      result.error = "out of memory";
      return result;
    }
    (void)list.release();
    list.reset(grown);
  }
  // No "Expect: 100-continue" round trip before the body.
  if (curl_slist* grown = curl_slist_append(list.get(), "Expect:")) {
    (void)list.release();
    list.reset(grown);
  }

  CURL* e = easy.get();
  // These three results are checked because going on without the protocol limits could send the
  // report over plain http.
  bool options_ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  options_ok = options_ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  options_ok = options_ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  if (!options_ok) {
    result.kind = HttpPostResult::Kind::InvalidRequest;
    result.error = "invalid address";
    return result;
  }
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
  // Keeps libcurl from using signals for timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // The explicit size lets a body with zero bytes through whole. libcurl does not copy the body,
  // so it must live until the transfer ends; post returns only after that.
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, settings_.timeout_ms);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings_.ca_file.c_str());

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    result.error = "client unavailable";
    return result;
  }
  // The transfer is driven here in short steps so that a cancellation (a consent
  // change) ends it within one step, whatever stage the request is in.
  int running = 1;
  // Stands if the transfer stops without a completion message, so that case ends as TransportError
  // and not as a response.
  CURLcode done = CURLE_GOT_NOTHING;
  bool finished = false;
  while (!finished) {
    if (is_cancelled(cancel)) {
      curl_multi_remove_handle(multi.get(), e);
      result.kind = HttpPostResult::Kind::Cancelled;
      return result;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      // The multi interface fails with a code of another type, so a general CURLcode takes its
      // place for the error text below.
      done = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    // Wakes early on socket activity and otherwise after 20 ms, which bounds how long a raised
    // cancel flag goes unseen here.
    curl_multi_poll(multi.get(), nullptr, 0, 20, nullptr);
  }
  curl_multi_remove_handle(multi.get(), e);
  if (done != CURLE_OK) {
    result.kind = HttpPostResult::Kind::TransportError;
    result.error = curl_easy_strerror(done);
    return result;
  }
  // Any HTTP status counts as a response, so a 500 arrives here with status 500. The easy handle
  // keeps the code after its removal from the multi handle.
  result.kind = HttpPostResult::Kind::Response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace vh
