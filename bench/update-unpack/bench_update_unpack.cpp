// Unpacking the costliest update package the unpacker accepts, by the
// updater's own code (unpacking and every check) against GNU `tar -x` of the
// same file, in the same run. The package is as large in every way its checks
// look at as they allow: the most entries, every link in a chain of the 40
// links the kernel follows, names and link texts as long and as deep as
// allowed.
//
// Twice: with the links as deep as names may go, and in the top folder. Also
// libarchive alone with the same flags, to tell its part from the checks'.
//
// bench_update_unpack [ROUNDS] [ENTRIES]
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "updates/update_unpack.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Folder parts of 28 bytes: 126 of them down and 126 ".." back, with a link's
// name, make a text of about 4,040 bytes in 253 parts.
const std::string kPart(28, 'p');
constexpr int kDepth = 126;
constexpr int kChain = 40;

struct Writer {
  archive* a = archive_write_new();
  archive_entry* e = archive_entry_new();
  explicit Writer(const fs::path& out) {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, out.c_str());
  }
  ~Writer() {
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
  }
  void add(const std::string& path, unsigned type, const std::string& text = {}) {
    archive_entry_clear(e);
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_mtime(e, 1'700'000'000, 0);
    if (type == AE_IFLNK) archive_entry_set_symlink(e, text.c_str());
    if (type == AE_IFREG) archive_entry_set_size(e, static_cast<la_int64_t>(text.size()));
    archive_write_header(a, e);
    if (type == AE_IFREG) archive_write_data(a, text.data(), text.size());
  }
};

// V.app/ holds a folder chain 126 parts deep (V.app/ppp.../ppp...), and in its
// deepest folder (or, with `shallow`, in V.app itself) every link: chains of
// 40, each hop's text as long and deep as allowed, the last leading to a folder.
// Returns how many entries it holds.
int make_package(const fs::path& out, int entries, bool shallow) {
  Writer w(out);
  std::string deep = "V.app";
  w.add(deep, AE_IFDIR);
  for (int i = 0; i < kDepth; ++i) {
    deep += "/" + kPart;
    w.add(deep, AE_IFDIR);
  }
  std::string up, down;
  for (int i = 0; i < kDepth; ++i) up += "../";
  for (int i = 0; i < kDepth; ++i) down += kPart + "/";
  // From the deepest folder: up to V.app and down again; from V.app: down and up.
  const std::string there = shallow ? down + up : up + down;
  const std::string folder = shallow ? "V.app" : deep;
  int made = 1 + kDepth;
  for (int link = 0; made < entries; ++link, ++made) {
    const bool last = link % kChain == kChain - 1;
    const std::string text = there + (last ? std::string(".") : "l" + std::to_string(link + 1));
    w.add(folder + "/l" + std::to_string(link), AE_IFLNK, text);
  }
  return made;
}

// libarchive alone, with the unpacker's flags and none of its checks: what
// writing the package costs before anything is judged.
bool extract_plain(const std::string& bytes, const fs::path& into) {
  archive* r = archive_read_new();
  archive* w = archive_write_disk_new();
  archive_read_support_filter_gzip(r);
  archive_read_support_format_tar(r);
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  bool ok = archive_read_open_memory(r, bytes.data(), bytes.size()) == ARCHIVE_OK;
  archive_entry* e;
  while (ok && archive_read_next_header(r, &e) == ARCHIVE_OK) {
    archive_entry_set_pathname(e, (into / archive_entry_pathname(e)).c_str());
    ok = archive_write_header(w, e) == ARCHIVE_OK && archive_write_finish_entry(w) == ARCHIVE_OK;
  }
  ok = ok && archive_write_close(w) == ARCHIVE_OK;
  archive_write_free(w);
  archive_read_free(r);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int wanted = argc > 2 ? std::atoi(argv[2]) : 100'000;
  char templ[] = "/tmp/vh-bench-unpack-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path dir(templ);
  for (bool shallow : {false, true}) {
    const fs::path package = dir / "package.tar.gz";
    const int entries = make_package(package, wanted, shallow);
    std::string bytes;
    {
      std::ifstream in(package, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<double> ours, tool, plain;
    for (int i = 0; i < rounds; ++i) {
      // Alternate, so that the page cache and the machine's load treat all alike.
      const fs::path a = dir / "ours", b = dir / "tar", c = dir / "plain";
      for (const auto& p : {a, b, c}) fs::create_directory(p);
      std::string top;
      auto t0 = Clock::now();
      auto error = vh::unpack_update_package(bytes, a, {}, top);
      auto t1 = Clock::now();
      if (error) {
        std::fprintf(stderr, "the unpacker refused the package: %s\n", error->c_str());
        return 1;
      }
      if (run({"/usr/bin/tar", "-x", "-z", "-f", package.string(), "-C", b.string()}) != 0) {
        std::fprintf(stderr, "tar -x failed\n");
        return 1;
      }
      auto t2 = Clock::now();
      if (!extract_plain(bytes, c)) {
        std::fprintf(stderr, "libarchive alone failed\n");
        return 1;
      }
      auto t3 = Clock::now();
      ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      tool.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      plain.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
      for (const auto& p : {a, b, c}) fs::remove_all(p);
    }
    const double m_ours = median(ours), m_tool = median(tool), m_plain = median(plain);
    std::printf("%s: %d entries (%d links in chains of %d, texts of %zu bytes), %.1f KiB, %d rounds\n",
                shallow ? "links in the top folder" : "links 127 parts deep (names of 3,666 bytes)", entries,
                entries - 1 - kDepth, kChain, 3 * kDepth + (kPart.size() + 1) * kDepth + 6,
                static_cast<double>(bytes.size()) / 1024, rounds);
    std::printf("  ours (unpack and check): median %.1f ms\n", m_ours);
    std::printf("  tar -x:                  median %.1f ms\n", m_tool);
    std::printf("  libarchive alone:        median %.1f ms (the unpacker's flags, none of its checks)\n", m_plain);
    std::printf("  ratio ours / tar: %.2f (target at most 2.0); ours / libarchive alone: %.2f\n", m_ours / m_tool,
                m_ours / m_plain);
  }
  fs::remove_all(dir);
  return 0;
}
