#include "updates/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "updates/update_check.hpp"

namespace vh {
namespace {

namespace fs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The path's parts, or nothing when it is absolute or climbs with "..".
// "." parts and empty parts (doubled or trailing slashes) are dropped.
std::optional<std::vector<std::string>> safe_parts(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A link's target stays inside the top folder when resolved from the link's own folder.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Depth below the top folder of the link's folder.
  long depth = static_cast<long>(link_parts.size()) - 2;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    auto part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "";
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::optional<std::string> unpack(std::string_view package, const fs::path& into, std::string* top_name) {
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return std::string("the archive reader could not start");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The checks below refuse absolute and climbing paths before the folder is
  // prefixed; libarchive refuses ".." and writes through links on its own too.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return "the update package is not a gzip-compressed tar: " + archive_text(reader.get());

  archive_entry* entry = nullptr;
  bool top_is_folder = false;
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return "the update package could not be read: " + archive_text(reader.get());
    const char* name = archive_entry_pathname(entry);
    auto parts = name ? safe_parts(name) : std::nullopt;
    if (!parts) return "the update package holds an unsafe path: " + std::string(name ? name : "");
    if (parts->empty()) continue;  // "./" itself
    if (top_name->empty()) *top_name = parts->front();
    if (parts->front() != *top_name) return std::string("the update package must hold exactly one top-level folder");

    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (parts->size() == 1) {
      if (type != AE_IFDIR || hardlink) return std::string("the update package's top-level entry is not a folder");
      top_is_folder = true;
    }
    if (hardlink) {
      auto target = safe_parts(hardlink);
      if (!target || target->empty() || target->front() != *top_name)
        return "the update package holds an unsafe link: " + std::string(name);
      archive_entry_set_hardlink(entry, (into / join(*target)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*parts, target))
        return "the update package holds a link that leaves its folder: " + std::string(name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return "the update package holds a special file: " + std::string(name);
    }
    archive_entry_set_pathname(entry, (into / join(*parts)).c_str());
    // No set-user or set-group bits from a download.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return "the update package could not be unpacked: " + archive_text(writer.get());
    if (archive_entry_size(entry) > 0) {
      const void* block;
      size_t size;
      la_int64_t offset;
      while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return "the update package could not be unpacked: " + archive_text(writer.get());
      if (r != ARCHIVE_EOF)
        return "the update package could not be read: " + archive_text(reader.get());
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return "the update package could not be unpacked: " + archive_text(writer.get());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return "the update package could not be unpacked: " + archive_text(writer.get());
  if (top_name->empty() || !top_is_folder) return std::string("the update package holds no application folder");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> install_update_package(std::string_view package, const fs::path& bundle_dir,
                                                  const std::string& executable_name) {
  struct stat installed {};
  if (::lstat(bundle_dir.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return "the installed application is not at " + bundle_dir.string();

  // Beside the bundle, so that the swap is a rename within one file system.
  std::string templ = (bundle_dir.parent_path() / ".vocalith-update-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return "the update folder could not be made beside " + bundle_dir.string();
  const fs::path work(templ);

  std::string top;
  if (auto error = unpack(package, work, &top)) {
    remove_quietly(work);
    return error;
  }
  const fs::path fresh = work / top;
  struct stat exe {};
  if (::lstat((fresh / "Contents/MacOS" / executable_name).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode)) {
    remove_quietly(work);
    return "the update package holds no Contents/MacOS/" + executable_name;
  }

  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system without the exchange: move the old bundle aside, then the new
    // one in, and put the old one back when the second move fails.
    const fs::path aside = work / ".previous";
    if (::rename(bundle_dir.c_str(), aside.c_str()) != 0) {
      remove_quietly(work);
      return "the installed application could not be moved aside";
    }
    if (::rename(fresh.c_str(), bundle_dir.c_str()) != 0) {
      ::rename(aside.c_str(), bundle_dir.c_str());
      remove_quietly(work);
      return "the new application could not be moved into place";
    }
  }
  // The work folder now holds the old bundle.
  remove_quietly(work);
  return std::nullopt;
}

std::optional<std::string> install_prepared_update(Updates& updates, PreparedUpdate update) {
  auto error = install_update_package(update.package, updates.env.bundle_dir, updates.env.executable_name);
  if (!error) {
    report_update_step(updates, "install", "success");
  } else {
    std::fprintf(stderr, "[updater] %s\n", error->c_str());
    report_update_step(updates, "install", "failed");
  }
  // The package bytes go now, not when the caller's frame ends.
  std::string().swap(update.package);
  return error;
}

void install_update_blocking(Updates& updates, PreparedUpdate update) {
  if (updates.env.stop_service) updates.env.stop_service();
  (void)install_prepared_update(updates, std::move(update));
  if (updates.env.flush_telemetry) updates.env.flush_telemetry();
  updates.relaunch_requested.store(true);
  if (updates.env.restart) updates.env.restart();
}

void install_update_at_exit(Updates& updates) {
  auto update = updates.take_prepared();
  if (!update) return;
  (void)install_prepared_update(updates, std::move(*update));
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
