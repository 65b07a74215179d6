#pragma once
#include <chrono>
#include <cstdint>

namespace vh {

inline constexpr std::chrono::milliseconds kPortProbeConnectLimit{250};

// True when nothing answers on 127.0.0.1 at the port and it can be bound.
bool probe_port_free(std::uint16_t port);

}  // namespace vh
