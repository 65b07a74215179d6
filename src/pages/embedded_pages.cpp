/*
 * Serves the built-in pages by key, decompressing an entry with Brotli on first use and keeping
 * the result. Requests and the thread that decodes ahead go through the same slots, so whichever
 * reaches an entry first does the work. An entry that fails to decode leaves its slot null, and
 * later requests get that null without another try.
 */
#include "pages/embedded_pages.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>
#include <thread>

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
    // Growing may move the buffer, so next_out is taken afterwards. The second resize drops the
    // unused tail: 100,000 bytes end the rounds at 65,536 and 100,000.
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

// The slots get their final number here, since a once_flag can be neither copied nor moved.
DecodedPages::DecodedPages(std::span<const EmbeddedPage> table) : table_(table), slots_(table.size()) {}

std::shared_ptr<const ServedPage> DecodedPages::decoded(std::size_t index) {
  Slot& slot = slots_[index];
  // An exception, such as a failed allocation, leaves the flag unset, so the next call decodes
  // again.
  std::call_once(slot.decoded, [&] {
    auto bytes = decompress(table_[index].compressed);
    if (bytes) slot.page = std::make_shared<const ServedPage>(ServedPage{std::move(*bytes), table_[index].content_type});
  });
  return slot.page;
}

std::shared_ptr<const ServedPage> DecodedPages::get(std::string_view key) {
  for (std::size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].key == key) return decoded(i);
  }
  return nullptr;
}

void DecodedPages::decode_all() {
  for (std::size_t i = 0; i < table_.size(); ++i) decoded(i);
}

namespace {

DecodedPages& built_in_pages() {
  static DecodedPages pages(embedded_pages());
  return pages;
}

}  // namespace

std::shared_ptr<const ServedPage> serve_embedded_page(std::string_view key) { return built_in_pages().get(key); }

void decode_embedded_pages_ahead() {
  std::thread([] { built_in_pages().decode_all(); }).detach();
}

}  // namespace vh
