#pragma once
// The per-command caller check: the calling window's label, the origin of the
// page it shows now and that page's path must fit the command's rule.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/caller_page.hpp"
#include "commands/origin_rule.hpp"
#include "core/localized_text.hpp"

namespace vh {

inline constexpr LocalizedText kUnauthorizedOrigin{"Origen no autorizado.", "Unauthorized origin."};
inline constexpr std::string_view kOverlayPagePath = "/overlay.html";

// "http://127.0.0.1:<port>", always with the port.
std::string service_origin(std::uint16_t service_port);

// The decision from what is known about the calling web view; `url` is absent
// when it could not be read. Exact text comparisons of origin and path.
bool origin_rule_admits(OriginRule rule, std::string_view label, const std::optional<std::string>& url,
                        std::uint16_t service_port);
bool origin_rule_admits(OriginRule rule, std::string_view label, const Url& url, std::uint16_t service_port);

// Answers whether the service child that this run started and verified is
// running (or being restarted by the shell itself); the guard refuses every
// caller while it is not, so that a process that took over the service's port
// after it ended cannot call commands. Called on the main thread for every
// command: it must not wait for a lock that a long step may hold.
using ServiceRunning = std::function<bool()>;

// The guard. Reads the calling web view's current URL on the main thread (inline
// when called there, else waiting for it), unless `page_now` brings what the view
// showed in this same main-loop turn. Answers the refusal text, in the interface
// language of this moment, or nothing when the caller passes.
std::optional<std::string> check_command_origin(const std::string& label, OriginRule rule,
                                                const ServiceRunning& service_running,
                                                const CallerPage* page_now = nullptr);

// A shell-written text in the interface language chosen now.
std::string localized_now(LocalizedText text);

}  // namespace vh
