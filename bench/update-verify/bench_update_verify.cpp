// Verification of a 100 MiB update package (read, hash, verify) by the
// updater's own code against `minisign -V` on the same file, in the same run;
// and the peak memory of a pass that keeps the package as the download does
// and verifies it, in a fresh process.
//
// bench_update_verify [ROUNDS] [MIB]
#include <fcntl.h>
#include <spawn.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updates/minisign.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int run(std::vector<std::string> argv, bool quiet = true) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string base64_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The updater's verification of a package read chunk by chunk: each chunk fed
// to the verifier, then the check at the end. With `keep`, every chunk is also
// kept in one buffer sized once, as the download keeps the package for the
// install; the timed rounds leave that copy out, the memory round keeps it.
bool verify_ours(const fs::path& package, const std::string& key_b64, const std::string& sig_b64, bool keep) {
  auto key = vh::read_encoded_public_key(key_b64);
  auto sig = vh::read_encoded_signature(sig_b64);
  if (key.index() != 0 || sig.index() != 0) return false;
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  ::fstat(fd, &st);
  std::string bytes;
  if (keep) bytes.reserve(static_cast<std::size_t>(st.st_size));
  vh::MinisignVerifier verifier(std::get<0>(key), std::get<0>(sig));
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    if (keep) bytes.append(chunk.data(), static_cast<std::size_t>(n));
    verifier.update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return !verifier.finish(bytes);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: one verification, then the peak resident set in KiB.
  if (argc == 5 && std::string(argv[1]) == "--once") {
    bool ok = verify_ours(argv[2], argv[3], argv[4], /*keep=*/true);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", ok ? usage.ru_maxrss : -1L);
    return ok ? 0 : 1;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  if (sodium_init() < 0) return 1;

  char templ[] = "/tmp/vh-bench-verify-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path dir(templ);
  const fs::path package = dir / "package.tar.gz", pub = dir / "key.pub", sec = dir / "key.sec",
                 sig = dir / "package.tar.gz.minisig";
  {
    std::vector<char> block(1 << 20);
    std::ofstream out(package, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
      randombytes_buf(block.data(), block.size());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  if (run({"/usr/bin/minisign", "-G", "-W", "-f", "-p", pub, "-s", sec}) != 0 ||
      run({"/usr/bin/minisign", "-S", "-s", sec, "-m", package, "-x", sig}) != 0) {
    std::fprintf(stderr, "minisign could not make the key or the signature\n");
    return 1;
  }
  const std::string key_b64 = base64_file(pub), sig_b64 = base64_file(sig);

  std::vector<double> ours, tool;
  for (int i = 0; i < rounds; ++i) {
    // Alternate, so that the page cache and the machine's load treat both alike.
    auto t0 = Clock::now();
    if (!verify_ours(package, key_b64, sig_b64, /*keep=*/false)) {
      std::fprintf(stderr, "our verification refused the package\n");
      return 1;
    }
    auto t1 = Clock::now();
    if (run({"/usr/bin/minisign", "-V", "-q", "-p", pub, "-m", package, "-x", sig}) != 0) {
      std::fprintf(stderr, "minisign -V refused the package\n");
      return 1;
    }
    auto t2 = Clock::now();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    tool.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }

  // Peak memory of one verification in a fresh process of this program.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  long peak_kib = -1;
  if (n > 0) {
    self[n] = '\0';
    const fs::path out = dir / "peak.txt";
    std::string cmd = std::string(self) + " --once '" + package.string() + "' '" + key_b64 + "' '" + sig_b64 + "' > '" +
                      out.string() + "'";
    if (std::system(cmd.c_str()) == 0) std::ifstream(out) >> peak_kib;
  }

  const double m_ours = median(ours), m_tool = median(tool);
  std::printf("package: %zu MiB, prehashed signature, %d rounds\n", mib, rounds);
  std::printf("ours (read, hash, verify): median %.1f ms\n", m_ours);
  std::printf("minisign -V:               median %.1f ms\n", m_tool);
  std::printf("ratio ours / minisign: %.2f (target at most 1.0)\n", m_ours / m_tool);
  std::printf("peak resident set of one download-like pass (package kept once, verified): %.1f MiB (package %zu MiB)\n",
              peak_kib / 1024.0, mib);
  fs::remove_all(dir);
  return 0;
}
