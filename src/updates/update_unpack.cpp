#include "updates/update_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace vh {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one lookup before it gives up.
constexpr int kMaxLinkHops = 40;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

using Parts = std::vector<std::string>;

// The parts of a relative path; "." parts and empty parts (doubled or trailing
// slashes) are dropped, ".." parts kept.
Parts split_path(std::string_view path) {
  Parts parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The path's parts, or nothing when it is absolute or climbs with "..".
std::optional<Parts> safe_parts(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  auto parts = split_path(path);
  for (const auto& part : parts)
    if (part == "..") return std::nullopt;
  return parts;
}

std::string join(const Parts& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}
std::string join(const Parts& parts) { return join(parts, parts.size()); }

enum class Kind { Folder, File, Link };
struct Unpacked {
  Kind kind;
  std::string target;  // a link's text
};
// What the package made so far, by path below the unpacking folder ("Top/a/b").
using Tree = std::unordered_map<std::string, Unpacked>;

// Where a link's text leads from the folder `from`, the package's own links
// followed as the kernel follows them; nothing when the way climbs out of the
// top folder, even for a moment, or goes round in circles. A part the package
// does not make counts as a plain folder, whatever might be put there later.
std::optional<Parts> resolve_link(const Tree& tree, Parts from, std::string_view target, int& hops) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  Parts at = std::move(from);
  for (auto& part : split_path(target)) {
    if (part == "..") {
      if (at.size() <= 1) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    auto found = tree.find(join(at));
    if (found == tree.end() || found->second.kind != Kind::Link) continue;
    if (++hops > kMaxLinkHops) return std::nullopt;
    at.pop_back();
    auto next = resolve_link(tree, std::move(at), found->second.target, hops);
    if (!next) return std::nullopt;
    at = std::move(*next);
  }
  return at;
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "";
}

// Copies one entry's data; its size was already counted against the cap, so a
// block past that size is refused rather than written.
std::optional<std::string> copy_data(archive* reader, archive* writer, la_int64_t declared) {
  const void* block;
  size_t size;
  la_int64_t offset;
  int r;
  while ((r = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
    if (offset < 0 || offset > declared || static_cast<la_int64_t>(size) > declared - offset)
      return std::string("the update package holds more data than its entry declares");
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
      return "the update package could not be unpacked: " + archive_text(writer);
  }
  if (r != ARCHIVE_EOF) return "the update package could not be read: " + archive_text(reader);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unpack_update_package(std::string_view package, const fs::path& into,
                                                 const UnpackLimits& limits, std::string& top_name) {
  top_name.clear();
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

  Tree tree;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  bool top_is_folder = false;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return "the update package could not be read: " + archive_text(reader.get());
    if (++entries > limits.max_entries)
      return "the update package holds more than " + std::to_string(limits.max_entries) + " entries";
    const char* name = archive_entry_pathname(entry);
    auto parts = name ? safe_parts(name) : std::nullopt;
    if (!parts) return "the update package holds an unsafe path: " + std::string(name ? name : "");
    if (parts->empty()) continue;  // "./" itself
    if (top_name.empty()) top_name = parts->front();
    if (parts->front() != top_name) return std::string("the update package must hold exactly one top-level folder");
    const std::string path = join(*parts);

    // Nothing is made inside a link of the package: the kernel would follow it.
    // Folders made on the way count as the package's own.
    for (std::size_t n = 1; n < parts->size(); ++n) {
      auto [above, made_here] = tree.try_emplace(join(*parts, n), Unpacked{Kind::Folder, {}});
      if (!made_here && above->second.kind == Kind::Link) return "the update package writes through a link: " + path;
    }

    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    Unpacked made{Kind::File, {}};
    if (parts->size() == 1 && (type != AE_IFDIR || hardlink))
      return std::string("the update package's top-level entry is not a folder");
    if (hardlink) {
      // Only to a file the package made itself: a hard link to one of its
      // links would be a copy of that link read from another folder.
      auto target = safe_parts(hardlink);
      auto linked = target ? tree.find(join(*target)) : tree.end();
      if (linked == tree.end() || linked->second.kind != Kind::File)
        return "the update package holds a hard link to something other than its own file: " + path;
      archive_entry_set_hardlink(entry, (into / join(*target)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target || *target == '/')
        return "the update package holds a link that leaves its folder: " + path;
      made = {Kind::Link, target};
    } else if (type == AE_IFDIR) {
      made.kind = Kind::Folder;
    } else if (type != AE_IFREG) {
      return "the update package holds a special file: " + path;
    }
    // A folder may be named twice; anything else named twice would replace
    // what an earlier entry made, and a check that read it.
    auto [earlier, fresh] = tree.try_emplace(path, made);
    if (!fresh && !(earlier->second.kind == Kind::Folder && made.kind == Kind::Folder))
      return "the update package names a path twice: " + path;
    if (made.kind == Kind::Folder && parts->size() == 1) top_is_folder = true;

    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0 || static_cast<std::uint64_t>(declared) > limits.max_bytes - bytes)
      return "the update package unpacks to more than " + std::to_string(limits.max_bytes) + " bytes";
    bytes += static_cast<std::uint64_t>(declared);

    archive_entry_set_pathname(entry, (into / path).c_str());
    // Nobody else may change the program, and nothing runs with another's rights.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);

    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return "the update package could not be unpacked: " + archive_text(writer.get());
    if (declared > 0)
      if (auto error = copy_data(reader.get(), writer.get(), declared)) return error;
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return "the update package could not be unpacked: " + archive_text(writer.get());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return "the update package could not be unpacked: " + archive_text(writer.get());
  if (top_name.empty() || !top_is_folder) return std::string("the update package holds no application folder");

  // Judged once the whole package is known: a link may lead through another
  // link that comes later in the archive.
  for (const auto& [path, made] : tree) {
    if (made.kind != Kind::Link) continue;
    auto from = split_path(path);
    from.pop_back();
    int hops = 0;
    if (!resolve_link(tree, std::move(from), made.target, hops))
      return "the update package holds a link that leaves its folder: " + path;
  }
  return std::nullopt;
}

}  // namespace vh
