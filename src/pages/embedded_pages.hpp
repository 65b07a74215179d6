#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vh {

// One file of the pages that ship inside the program (splash, overlay guides,
// overlay menu). The bytes are Brotli-compressed at build time and decoded
// when the file is first served.
struct EmbeddedPage {
  std::string_view key;  // the path it is served at, beginning with "/", e.g. "/index.html"
  std::span<const unsigned char> compressed;
  std::string_view content_type;  // "text/html", "text/javascript", "image/svg+xml", ...
};

// A decoded file, ready to hand to the web view.
struct ServedPage {
  std::vector<unsigned char> bytes;
  std::string_view content_type;
};

// The table built into this program.
std::span<const EmbeddedPage> embedded_pages();

// The content-security hashes of the table's scripts, each written as
// "'sha256-" + base64 digest + "'". Only a page policy declared by the program
// would use them; the pages carry their own policy in their markup.
std::span<const std::string_view> embedded_script_hashes();

// A table's files, each decoded once and then kept. Safe to use from any
// thread: a file being decoded on one is waited for on the others, never
// decoded twice.
class DecodedPages {
 public:
  explicit DecodedPages(std::span<const EmbeddedPage> table);
  DecodedPages(const DecodedPages&) = delete;
  DecodedPages& operator=(const DecodedPages&) = delete;

  // The file at `key`, decoded, with its content type. `key` is the path
  // alone: the caller removes any query string or fragment first, so
  // "/index.html?x=1" finds nothing. Keys are matched exactly (case, trailing
  // slash and dot segments all count). Null for an unknown key, and for an
  // entry that does not decode.
  std::shared_ptr<const ServedPage> get(std::string_view key);
  // Decodes every file not decoded yet.
  void decode_all();

 private:
  struct Slot {
    std::once_flag decoded;
    std::shared_ptr<const ServedPage> page;
  };
  std::shared_ptr<const ServedPage> decoded(std::size_t index);

  std::span<const EmbeddedPage> table_;
  std::vector<Slot> slots_;
};

// The files of the table built into this program, through one DecodedPages.
std::shared_ptr<const ServedPage> serve_embedded_page(std::string_view key);

// Decodes the built-in files on a thread of their own, so that the splash's
// requests, which come once its web process is up, find them ready.
void decode_embedded_pages_ahead();

}  // namespace vh
