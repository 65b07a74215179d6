#include "pages/embedded_pages.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace vh {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::optional<std::vector<unsigned char>> decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<unsigned char> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    std::size_t available_out = chunk;
    std::uint8_t* next_out = out.data() + used;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(used + chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build wrote.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace

std::optional<ServedPage> serve_page(std::span<const EmbeddedPage> table, std::string_view key) {
  for (const EmbeddedPage& page : table) {
    if (page.key != key) continue;
    auto bytes = decompress(page.compressed);
    if (!bytes) return std::nullopt;
    return ServedPage{std::move(*bytes), page.content_type};
  }
  return std::nullopt;
}

std::optional<ServedPage> serve_embedded_page(std::string_view key) { return serve_page(embedded_pages(), key); }

}  // namespace vh
