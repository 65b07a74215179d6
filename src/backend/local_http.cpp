#include "backend/local_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "backend/runtime.hpp"
#include "backend/text_rules.hpp"
#include "backend/unique_fd.hpp"
#include "core/shell_state.hpp"

namespace vh {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for the events or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up, so 0.3 ms left still waits 1 ms and is not taken for an expired deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    // poll takes an int, so very long waits are cut into pieces. A timeout (0) or EINTR goes round
    // the loop, where the remaining time is worked out again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    // poll also wakes for errors and hang-ups, so true means only that the caller's next socket
    // call will not wait.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

UniqueFd connect_loopback(std::uint16_t port, Clock::time_point deadline) {
  // Non-blocking from the start, so that connect returns at once and the deadline governs the
  // wait.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // In both of these cases the connection goes on being set up in the background; other errors are
  // final.
  if (errno != EINPROGRESS && errno != EINTR) return {};
  if (!wait_ready(fd.get(), POLLOUT, deadline)) return {};
  // A refused connection makes the socket writable too, so SO_ERROR has to tell success from
  // failure.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  return fd;
}

bool set_time_limits(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return; otherwise SIGPIPE could end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads until the peer closes, which works because the request asks for "Connection: close".
// Content-Length is not consulted.
bool read_to_end(int fd, std::string& out, Clock::time_point deadline) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n > 0) {
      // Checked before appending, so `out` never grows past the limit; a longer response is
      // refused, not cut short.
      if (out.size() + static_cast<std::size_t>(n) > kMaxResponseBytes) return false;
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_ready(fd, POLLIN, deadline)) return false;
    } else {
      return false;
    }
  }
}

}  // namespace

std::string build_local_request(std::uint16_t port, std::string_view token, std::string_view method,
                                std::string_view path, const std::optional<nlohmann::json>& body) {
  std::string text;
  std::string payload;
  // dump throws on text that is not UTF-8; send_local_request catches that.
  if (body) payload = body->dump();
  text.reserve(128 + token.size() + path.size() + payload.size());
  text.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  text.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  text.append("X-VH-Token: ").append(token).append("\r\n");
  // read_to_end depends on this header: if the service kept the connection open, the read would
  // run into its deadline.
  text.append("Connection: close\r\n");
  if (body) {
    text.append("Content-Type: application/json\r\n");
    // The length is that of the dumped text in bytes, which is what the header must state.
    text.append("Content-Length: ").append(std::to_string(payload.size())).append("\r\n");
  }
  text.append("\r\n");
  text.append(payload);
  return text;
}

std::optional<ServiceResponse> parse_local_response(std::string_view response) {
  if (response.size() > kMaxResponseBytes || !is_valid_utf8(response)) return std::nullopt;
  const auto separator = response.find("\r\n\r\n");
  if (separator == std::string_view::npos) return std::nullopt;
  const auto head = response.substr(0, separator);
  const auto body = response.substr(separator + 4);
  // In "HTTP/1.1 200 OK" the word at index 1 is "200".
  const auto word = nth_whitespace_word(head, 1);
  if (!word) return std::nullopt;
  const auto status = parse_u16_decimal(*word);
  if (!status) return std::nullopt;
  ServiceResponse out;
  out.status = *status;
  out.body = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  // An empty or non-JSON body becomes null and the status is kept, so a response without content
  // still counts as an answer.
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

std::optional<ServiceResponse> send_local_request(std::uint16_t port, std::string_view token,
                                                  std::string_view method, std::string_view path,
                                                  const std::optional<nlohmann::json>& body,
                                                  std::chrono::milliseconds limit) {
  // Fixed once, before any work, so the steps share the limit and do not each get a full one.
  const auto deadline = Clock::now() + limit;
  std::string request;
  try {
    request = build_local_request(port, token, method, path, body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a body that cannot be written as JSON (text that is not UTF-8)
  }
  UniqueFd fd = connect_loopback(port, deadline);
  if (!fd.valid() || !set_time_limits(fd.get(), limit)) return std::nullopt;
  if (!write_all(fd.get(), request, deadline)) return std::nullopt;
  std::string response;
  if (!read_to_end(fd.get(), response, deadline)) return std::nullopt;
  return parse_local_response(response);
}

// A 200 alone is not enough: the instance must match as well, so a different service instance
// answering on the same port is not mistaken for the expected one.
bool probe_local_service(std::uint16_t port, std::string_view token, std::string_view expected_instance) {
  const auto response = send_local_request(port, token, "GET", "/api/status", std::nullopt, kStatusProbeLimit);
  if (!response || response->status != 200 || !response->body.is_object()) return false;
  const auto it = response->body.find("instance");
  // The type test must come before get_ref, which throws when the value is not a string.
  return it != response->body.end() && it->is_string() &&
         it->get_ref<const std::string&>() == expected_instance;
}

// Returns a copy made under the lock, so the caller can use it while the token in Runtime changes.
std::string get_local_token(const Runtime& runtime) {
  std::lock_guard lock(runtime.token_mutex);
  return runtime.token;
}

std::optional<ServiceResponse> request_local_service(const Shell& shell, const Runtime& runtime,
                                                     std::string_view method, std::string_view path,
                                                     const std::optional<nlohmann::json>& body,
                                                     std::chrono::seconds limit) {
  // The token is fetched anew for each request, so a changed one takes effect from the next call.
  return send_local_request(shell.service_port, get_local_token(runtime), method, path, body, limit);
}

std::string format_ui_origin(const Shell& shell) {
  return "http://127.0.0.1:" + std::to_string(shell.service_port);
}

// Sends no body and allows up to 20 seconds for the answer. The caller still has to look at the
// status, as a refusal by the service also comes back as a response.
std::optional<ServiceResponse> stop_current_session(const Shell& shell, const Runtime& runtime) {
  return request_local_service(shell, runtime, "POST", "/api/sessions/current/stop", std::nullopt,
                               std::chrono::seconds(20));
}

CommandResult local_credential(const Runtime& runtime) { return CommandResult::success(get_local_token(runtime)); }

}  // namespace vh
