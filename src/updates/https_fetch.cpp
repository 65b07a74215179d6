/*
 * Makes one blocking HTTPS GET with libcurl and passes the body on in chunks instead of collecting
 * it. https_get puts a Transfer on its stack, and libcurl hands it to on_header and on_body while
 * curl_easy_perform runs. on_header gathers the current response's head; on_body gives that head
 * to the caller before the first chunk, and either handler can end the transfer. Afterwards
 * https_get sorts the outcome into a stop by the head handler, a complete transfer or an error
 * text.
 */
#include "updates/https_fetch.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "core/ascii_text.hpp"

namespace vh {
namespace {

bool global_init_ok() {
  // The static runs the initialisation once, even when several threads arrive together, and
  // remembers a failure for the rest of the run.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  const HeadHandler* on_head;
  const ChunkHandler* on_chunk;
  FetchHead head;
  bool head_delivered = false;
  bool stopped_by_head = false;
  std::string chunk_error;
  CURL* easy = nullptr;
};

// Each response of a redirect chain starts with its status line; only the
// last one's head counts.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // Starting afresh also drops a redirect's content length, which would otherwise pass for that
    // of the final response.
    t->head = FetchHead{};
    auto first_space = line.find(' ');
    if (first_space != std::string_view::npos) {
      auto rest = line.substr(first_space + 1);
      auto second_space = rest.find(' ');
      auto code = rest.substr(0, second_space);
      // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". Without a reason the code still has
      // its line ending attached, but from_chars stops at the first character that is not a digit.
      std::from_chars(code.data(), code.data() + code.size(), t->head.status);
      if (second_space != std::string_view::npos) t->head.reason = std::string(trim_spaces(rest.substr(second_space + 1)));
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && equals_ignoring_ascii_case(trim_spaces(line.substr(0, colon)), "content-length"))
    t->head.total = parse_content_length(trim_spaces(line.substr(colon + 1)));
  // libcurl treats any count other than the full length as a failure, so ignored lines return it
  // too.
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The head waits for the first body bytes because libcurl does not pass on the bodies of
  // redirects it follows, so this head is the final one.
  if (!t->head_delivered) {
    t->head_delivered = true;
    if (*t->on_head && !(*t->on_head)(t->head)) {
      // Lets https_get tell this deliberate stop from a real write error, as libcurl reports both
      // alike.
      t->stopped_by_head = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (*t->on_chunk && !(*t->on_chunk)(std::string_view(data, length), t->chunk_error)) return CURL_WRITEFUNC_ERROR;
  return length;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // from_chars does not accept a plus sign, so one is removed; a second one fails.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  // Refuses overflow and anything left after the digits, so "12, 12" is none rather than 12.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return out;
}

FetchResult https_get(const std::string& url, const FetchSettings& settings, const HeadHandler& on_head,
                      const ChunkHandler& on_chunk) {
  FetchResult result;
  if (!global_init_ok()) {
    result.error = "the HTTP client could not start";
    return result;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.error = "the HTTP client could not start";
    return result;
  }
  CURL* e = easy.get();
  Transfer transfer{&on_head, &on_chunk, {}, false, false, {}, e};

  // libcurl does not copy the list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (!settings.accept.empty()) headers.reset(curl_slist_append(nullptr, ("Accept: " + settings.accept).c_str()));

  // The redirect list is set as well, because an https address could otherwise lead on to plain
  // http.
  if (curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
    result.error = "the address is not valid";
    return result;
  }
  // Keeps libcurl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, settings.user_agent.c_str());
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host being contacted.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count() * 1000));
  // Zero leaves the whole transfer without a time limit; the connect and stall limits are
  // separate.
  if (settings.total_limit.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_limit.count() * 1000));
  if (settings.stall_limit.count() > 0) {
    // Ends the transfer when the speed stays below one byte per second for the stall limit, so a
    // slow download that keeps moving goes on.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_limit.count()));
  }
  if (settings.max_bytes > 0)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_bytes));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(e);
  result.head = transfer.head;
  // Checked before the code, since a stop by the head handler also makes libcurl report a write
  // error. The result then carries the head but no error text.
  if (transfer.stopped_by_head) return result;
  if (code == CURLE_OK) {
    // An empty body never reached the body callback: the head is handed over now.
    if (!transfer.head_delivered && on_head && !on_head(transfer.head)) return result;
    // Says only that the response arrived whole: a 404 gets here too, so callers must look at
    // head.status.
    result.transferred = true;
    return result;
  }
  // A chunk handler that stops without giving a text falls through to libcurl's own description.
  if (code == CURLE_WRITE_ERROR && !transfer.chunk_error.empty())
    result.error = transfer.chunk_error;
  else if (code == CURLE_FILESIZE_EXCEEDED)
    result.error = "the download is larger than allowed";
  else
    result.error = curl_easy_strerror(code);
  return result;
}

}  // namespace vh
