#pragma once
// GET over HTTPS for the updater: TLS from the system's store, the
// environment's proxy settings, redirects followed only to https, and the
// body handed over chunk by chunk.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

struct FetchSettings {
  std::string user_agent;
  std::string accept;
  std::string ca_file;  // authorities to trust in place of the system's store; tests only
  std::chrono::seconds connect_limit{30};
  std::chrono::seconds total_limit{0};  // 0: none (a package download runs as long as it moves)
  std::chrono::seconds stall_limit{30};  // no byte for this long fails the transfer
  std::uint64_t max_bytes = 0;
};

struct FetchHead {
  long status = 0;
  std::string reason;                  // the status line's reason phrase
  std::optional<std::uint64_t> total;  // Content-Length, when it is a plain number
};

struct FetchResult {
  bool transferred = false;  // a final response was received in full
  FetchHead head;
  std::string error;  // why not, when not
};

// Called once the final response's head is in; answering false ends the
// transfer (the result then carries the head and no error).
using HeadHandler = std::function<bool(const FetchHead&)>;
// Called for every chunk of the body; answering false ends the transfer with
// the error text it left in `error`.
using ChunkHandler = std::function<bool(std::string_view chunk, std::string& error)>;

FetchResult https_get(const std::string& url, const FetchSettings& settings, const HeadHandler& on_head,
                      const ChunkHandler& on_chunk);

// A "Content-Length" value: digits with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace vh
