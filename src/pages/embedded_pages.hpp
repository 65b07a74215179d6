#pragma once
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vh {

// One file of the pages that ship inside the program (splash, overlay guides,
// overlay menu). The bytes are Brotli-compressed at build time and decoded
// each time the file is served.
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

// The file at `key` in `table`, decoded, with its content type. `key` is the
// path alone: the caller removes any query string or fragment first, so
// "/index.html?x=1" finds nothing. Keys are matched exactly (case, trailing
// slash and dot segments all count). Unknown keys, and an entry that does not
// decode, give nothing.
std::optional<ServedPage> serve_page(std::span<const EmbeddedPage> table, std::string_view key);

// serve_page over the table built into this program.
std::optional<ServedPage> serve_embedded_page(std::string_view key);

}  // namespace vh
