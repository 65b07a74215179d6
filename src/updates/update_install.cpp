#include "updates/update_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "updates/update_check.hpp"

namespace vh {
namespace {

namespace fs = std::filesystem;

// Removes a folder the program made, even where a package left a folder
// without write permission for its owner.
void remove_quietly(const fs::path& path) {
  std::error_code ec, ignored;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

int exchange_paths(const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }

}  // namespace

const BundleRenames& system_renames() {
  static const BundleRenames renames{exchange_paths, ::rename};
  return renames;
}

std::optional<FileIdentity> identity_of_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<std::string> install_update_package(std::string_view package, const fs::path& bundle_dir,
                                                  const std::string& executable_name,
                                                  const std::optional<FileIdentity>& running_executable,
                                                  const UnpackLimits& limits, const BundleRenames& renames) {
  struct stat installed {};
  if (::lstat(bundle_dir.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return "the installed application is not at " + bundle_dir.string();
  // The folder is swapped and then deleted whole: it has to be the bundle this
  // program runs from, not merely a folder three levels above it.
  const fs::path installed_executable = bundle_dir / "Contents/MacOS" / executable_name;
  struct stat current {};
  if (!running_executable || ::lstat(installed_executable.c_str(), &current) != 0 || !S_ISREG(current.st_mode) ||
      FileIdentity{current.st_dev, current.st_ino} != *running_executable)
    return "the running program is not " + installed_executable.string() + ", so " + bundle_dir.string() +
           " is not its application bundle and is left as it is";

  // Beside the bundle, so that the swap is a rename within one file system.
  std::string templ = (bundle_dir.parent_path() / ".vocalith-update-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return "the update folder could not be made beside " + bundle_dir.string();
  const fs::path work(templ);
  // The package's folder and the old bundle each get a folder of their own:
  // whatever the package's top folder is called, it never meets the old one.
  const fs::path unpacked = work / "package";
  const fs::path aside = work / ".previous";
  if (::mkdir(unpacked.c_str(), 0700) != 0) {
    remove_quietly(work);
    return "the update folder could not be made beside " + bundle_dir.string();
  }

  std::string top;
  if (auto error = unpack_update_package(package, unpacked, limits, top)) {
    remove_quietly(work);
    return error;
  }
  const fs::path fresh = unpacked / top;
  struct stat exe {};
  if (::lstat((fresh / "Contents/MacOS" / executable_name).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode)) {
    remove_quietly(work);
    return "the update package holds no Contents/MacOS/" + executable_name;
  }

  if (renames.exchange(fresh.c_str(), bundle_dir.c_str()) != 0) {
    // A file system without the exchange: move the old bundle aside, then the new
    // one in, and put the old one back when the second move fails.
    if (renames.rename(bundle_dir.c_str(), aside.c_str()) != 0) {
      remove_quietly(work);
      return "the installed application could not be moved aside";
    }
    if (renames.rename(fresh.c_str(), bundle_dir.c_str()) != 0) {
      if (renames.rename(aside.c_str(), bundle_dir.c_str()) != 0)
        // The work folder now holds the only copy of the installed program.
        return "the new application could not be moved into place, and the previous one could not be put back: "
               "it is at " + aside.string();
      remove_quietly(work);
      return "the new application could not be moved into place";
    }
  }
  // The new bundle is in place; the work folder holds the old one.
  remove_quietly(work);
  return std::nullopt;
}

namespace {

std::optional<std::string> install_and_report(Updates& updates, PreparedUpdate update) {
  auto error = install_update_package(update.package, updates.env.bundle_dir, updates.env.executable_name,
                                      updates.env.running_executable, updates.env.unpack_limits);
  if (!error) {
    updates.installed.store(true);
    report_update_step(updates, "install", "success");
  } else {
    std::fprintf(stderr, "[updater] %s\n", error->c_str());
    report_update_step(updates, "install", "failed");
  }
  // The package bytes go now, not when the caller's frame ends.
  std::string().swap(update.package);
  return error;
}

}  // namespace

std::optional<std::string> install_prepared_update(Updates& updates, PreparedUpdate update) {
  std::lock_guard lock(updates.install_mutex);
  // The exit path has run: the process is ending and must not end mid-swap.
  if (updates.installs_closed) return std::string("the program is quitting");
  return install_and_report(updates, std::move(update));
}

void install_update_blocking(Updates& updates, PreparedUpdate update) {
  if (updates.env.stop_service) updates.env.stop_service();
  (void)install_prepared_update(updates, std::move(update));
  if (updates.env.flush_telemetry) updates.env.flush_telemetry();
  updates.relaunch_requested.store(true);
  if (updates.env.restart) updates.env.restart();
}

void install_update_at_exit(Updates& updates) {
  {
    // Waits out a restart's install that is under way, and lets none begin after.
    std::lock_guard lock(updates.install_mutex);
    updates.installs_closed = true;
    auto update = updates.take_prepared();
    if (!update) return;
    (void)install_and_report(updates, std::move(*update));
  }
  if (updates.env.flush_telemetry) updates.env.flush_telemetry();
}

std::string manual_download_link(const std::string& download_root, bool staging, const SemVer& version) {
  return download_root + (staging ? "staging/" : "") + "Vocalith-" + version.to_string() + "-mac-arm64.dmg";
}

CommandResult updates_get(Updates& updates) {
  return CommandResult::success_written(write_update_state(updates.snapshot()));
}

CommandResult updates_check(Updates& updates) {
  begin_update_check(updates);
  return CommandResult::success();
}

CommandResult updates_download(Updates& updates) {
  auto copy = updates.snapshot();
  if (copy.state != "manual" || !copy.next) return CommandResult::success();
  auto version = parse_semver(*copy.next);
  if (!version) return CommandResult::success();
  const std::string link = manual_download_link(updates.env.download_root, updates.env.staging, *version);
  if (!updates.env.open_url) return CommandResult::failure("no system opener");
  if (auto error = updates.env.open_url(link)) return CommandResult::failure(*error);
  report_update_step(updates, "manual", "opened");
  return CommandResult::success();
}

}  // namespace vh
