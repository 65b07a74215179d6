// Build-time tool: compresses the files of the embedded pages with Brotli and
// writes a C++ source file holding the page table and the content-security
// hashes of its scripts.
//
//   vh_embed_pages <output.cpp> <folder> <file relative to folder>...
//
// Each file is served at "/" + its path relative to the folder. Its content
// type follows from its extension; an extension without one stops the build,
// so a new kind of file is never served with a guessed type.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Kind {
  std::string_view extension;
  std::string_view content_type;
  BrotliEncoderMode mode;
};

constexpr Kind k_kinds[] = {
    {".html", "text/html", BROTLI_MODE_TEXT},
    {".js", "text/javascript", BROTLI_MODE_TEXT},
    {".svg", "image/svg+xml", BROTLI_MODE_TEXT},
    {".png", "image/png", BROTLI_MODE_GENERIC},
    {".woff2", "font/woff2", BROTLI_MODE_FONT},
    {".ttf", "font/ttf", BROTLI_MODE_FONT},
};

const Kind& kind_of(const std::string& relative) {
  const std::string extension = fs::path(relative).extension().string();
  for (const Kind& kind : k_kinds) {
    if (kind.extension == extension) return kind;
  }
  throw std::runtime_error("no content type for the extension of " + relative);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compress(const std::string& data, int quality, BrotliEncoderMode mode) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) out.resize(16);  // an empty input still needs room for the stream header
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A file that Brotli barely shrinks (an image or a font compressed already) is
// packed at quality 1 instead: the program decodes a file each time a page asks
// for it, the splash's wave image on the way to its first page, and the fast
// encoder's output of such a file decodes several times faster than the
// densest, which saves it a few per cent at most.
std::string pack(const std::string& data, BrotliEncoderMode mode) {
  std::string densest = compress(data, BROTLI_MAX_QUALITY, mode);
  if (densest.size() * 8 <= data.size() * 7) return densest;
  return compress(data, 1, mode);
}

std::string script_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
}

// Only plain relative paths become keys, so a key never holds "..", "." or "//".
void check_relative(const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || relative.back() == '/') {
    throw std::runtime_error("not a relative file path: \"" + relative + "\"");
  }
  for (const auto& part : fs::path(relative)) {
    if (part.empty() || part == "." || part == "..") {
      throw std::runtime_error("not a plain relative path: " + relative);
    }
  }
  for (char c : relative) {
    if (c == '"' || c == '\\' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20) {
      throw std::runtime_error("unusable character in " + relative);
    }
  }
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 24 == 23) out << '\n';
  }
}

std::string generate(const fs::path& folder, const std::vector<std::string>& files) {
  std::ostringstream out;
  out << "// Generated at build time from the embedded pages; do not edit.\n"
         "#include \"pages/embedded_pages.hpp\"\n\n"
         "namespace vh {\nnamespace {\n\n";

  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    check_relative(files[i]);
    const Kind& kind = kind_of(files[i]);
    const std::string data = read_file(folder / files[i]);
    if (kind.extension == ".js") hashes.push_back(script_hash(data));
    const std::string packed = pack(data, kind.mode);
    out << "// /" << files[i] << ": " << data.size() << " bytes, " << packed.size() << " compressed\n";
    out << "constexpr unsigned char k_page_" << i << "[] = {\n";
    write_bytes(out, packed);
    out << "};\n\n";
  }

  out << "constexpr EmbeddedPage k_pages[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {\"/" << files[i] << "\", k_page_" << i << ", \"" << kind_of(files[i]).content_type << "\"},\n";
  }
  out << "};\n\n";

  if (hashes.empty()) {
    out << "constexpr std::span<const std::string_view> k_script_hashes{};\n\n";
  } else {
    out << "constexpr std::string_view k_script_hashes[] = {\n";
    for (const std::string& hash : hashes) out << "    \"" << hash << "\",\n";
    out << "};\n\n";
  }

  out << "}  // namespace\n\n"
         "std::span<const EmbeddedPage> embedded_pages() { return k_pages; }\n\n"
         "std::span<const std::string_view> embedded_script_hashes() { return k_script_hashes; }\n\n"
         "}  // namespace vh\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <output.cpp> <folder> <file>...\n";
    return 2;
  }
  try {
    const fs::path output = argv[1];
    const std::vector<std::string> files(argv + 3, argv + argc);
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (files[i] == files[j]) throw std::runtime_error("listed twice: " + files[i]);
      }
    }
    const std::string text = generate(argv[2], files);

    // Written beside the target and renamed, so a failed run never leaves half a file.
    const fs::path temporary = output.string() + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text;
      out.close();
      if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
  } catch (const std::exception& error) {
    std::cerr << "vh_embed_pages: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
