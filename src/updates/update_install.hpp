#pragma once
// Ending the update cycle: the package unpacked beside the installed bundle and
// swapped in, the restart, and the manual download link.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_result.hpp"
#include "core/semver.hpp"
#include "updates/update_state.hpp"
#include "updates/update_unpack.hpp"

namespace vh {

// The two renames of the bundle swap: an exchange of two paths, and a plain
// move for file systems without it. Tests make them fail.
struct BundleRenames {
  std::function<int(const char* a, const char* b)> exchange;
  std::function<int(const char* from, const char* to)> rename;
};
const BundleRenames& system_renames();

// The file a path leads to (links followed); nothing when there is none.
std::optional<FileIdentity> identity_of_file(const std::filesystem::path& path);

// Refuses unless `bundle_dir`/Contents/MacOS/`executable_name` is the running
// executable itself. Then unpacks the gzip-compressed tar into a fresh folder
// beside `bundle_dir`, checks that it holds exactly one top-level folder with
// the executable in place, and exchanges it with the installed bundle, which is
// then removed. Nothing installed changes on any failure; the answer is then
// why. The old bundle is removed only once the new one is in its place.
std::optional<std::string> install_update_package(std::string_view package, const std::filesystem::path& bundle_dir,
                                                  const std::string& executable_name,
                                                  const std::optional<FileIdentity>& running_executable,
                                                  const UnpackLimits& limits = {},
                                                  const BundleRenames& renames = system_renames());

// Installs and reports the outcome once; stops nothing by itself. Refused once
// the exit path has run.
std::optional<std::string> install_prepared_update(Updates& updates, PreparedUpdate update);
// The restart path, on the blocking pool: stop the service, install, flush, restart.
void install_update_blocking(Updates& updates, PreparedUpdate update);
// The exit path's update step: waits for an install under way, installs a
// waiting update, then flushes; no install begins after it.
void install_update_at_exit(Updates& updates);

// The download root, "staging/" in the staging build, then the installer's name.
std::string manual_download_link(const std::string& download_root, bool staging, const SemVer& version);

// The commands' work.
CommandResult updates_get(Updates& updates);
CommandResult updates_check(Updates& updates);
CommandResult updates_download(Updates& updates);

}  // namespace vh
