#pragma once
// The shell's HTTP/1.1 client for the local service: one loopback connection per
// request, fixed headers with the run's token, the whole answer read until the
// service closes the connection, the body taken as JSON.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_result.hpp"

namespace vh {

struct Shell;
struct Runtime;

struct ServiceResponse {
  std::uint16_t status = 0;
  nlohmann::json body;  // null when empty or not JSON
};

// An answer larger than this fails the request.
inline constexpr std::size_t kMaxResponseBytes = 16u << 20;
inline constexpr std::chrono::milliseconds kStatusProbeLimit{1500};

// The exact bytes sent: request line, Host, X-VH-Token, Connection, and the two
// content headers and compact JSON only when a body is given.
std::string build_local_request(std::uint16_t port, std::string_view token, std::string_view method,
                                std::string_view path, const std::optional<nlohmann::json>& body);

// Reads a complete answer (everything up to the end of the stream). Empty when
// it is not UTF-8, has no blank line after the head, or no readable status.
std::optional<ServiceResponse> parse_local_response(std::string_view response);

// The limit is one deadline for connect, write and read together.
std::optional<ServiceResponse> send_local_request(std::uint16_t port, std::string_view token,
                                                  std::string_view method, std::string_view path,
                                                  const std::optional<nlohmann::json>& body,
                                                  std::chrono::milliseconds limit);

bool probe_local_service(std::uint16_t port, std::string_view token, std::string_view expected_instance);

std::string get_local_token(const Runtime& runtime);

// Port from the shell, token from the runtime.
std::optional<ServiceResponse> request_local_service(const Shell& shell, const Runtime& runtime,
                                                     std::string_view method, std::string_view path,
                                                     const std::optional<nlohmann::json>& body,
                                                     std::chrono::seconds limit);

// "http://127.0.0.1:" and the service port.
std::string format_ui_origin(const Shell& shell);

// The blocking work of the overlay's finish action.
std::optional<ServiceResponse> stop_current_session(const Shell& shell, const Runtime& runtime);

// The work of the command `local_credential` once its caller has passed the
// origin guard: the run's token as a JSON string.
CommandResult local_credential(const Runtime& runtime);

}  // namespace vh
