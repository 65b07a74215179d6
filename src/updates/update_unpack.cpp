#include "updates/update_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vh {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one lookup before it gives up.
constexpr int kMaxLinkHops = 40;
// No bundle comes near these; they bound what one name or link text can cost
// the checks below, and the kernel takes no longer path in one call anyway.
constexpr std::size_t kMaxNameBytes = 4096;
constexpr std::size_t kMaxNameParts = 256;
// What a folder the package does not list is made with, whatever the umask.
constexpr int kMadeFolderPerm = 0755;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Views into the name they were split from.
using Parts = std::vector<std::string_view>;

// The parts of a relative path; "." parts and empty parts (doubled or trailing
// slashes) are dropped, ".." parts kept.
Parts split_path(std::string_view path) {
  Parts parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool too_big(std::string_view text, const Parts& parts) {
  return text.size() > kMaxNameBytes || parts.size() > kMaxNameParts;
}

// The path's parts, or nothing when it is absolute or climbs with "..".
std::optional<Parts> safe_parts(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  auto parts = split_path(path);
  for (auto part : parts)
    if (part == "..") return std::nullopt;
  return parts;
}

std::string join(const Parts& parts) {
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

enum class Kind : unsigned char { Folder, File, Link };
using NodeId = std::size_t;
constexpr NodeId kNoNode = static_cast<NodeId>(-1);
constexpr NodeId kRoot = 0;  // the unpacking folder

// A path is a chain of (folder, name) steps, each one lookup, so that neither
// recording an entry nor following a link ever joins a whole path again.
struct ChildKey {
  NodeId parent;
  std::string name;
};
struct ChildView {
  NodeId parent;
  std::string_view name;
};
struct ChildHash {
  using is_transparent = void;
  template <class K>
  std::size_t operator()(const K& key) const noexcept {
    return std::hash<std::string_view>{}(key.name) ^ (key.parent * 0x9e3779b97f4a7c15ull);
  }
};
struct ChildEq {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return a.parent == b.parent && std::string_view(a.name) == std::string_view(b.name);
  }
};

// Where a walk through the tree stands: on a path the package makes, or
// `beyond` parts below one into paths it does not make. Those count as plain
// folders, whatever might be put there later: no link of the package is there.
struct Place {
  NodeId node;
  std::size_t beyond;
};

// What the package made so far, below the unpacking folder.
class Tree {
 public:
  struct Node {
    NodeId parent;
    std::size_t depth;  // 1 for the top folder
    Kind kind;
    std::size_t link;         // a link's index in `links_`
    const std::string* name;  // the key's own, which stays where it is
  };

  Tree() { nodes_.push_back({kNoNode, 0, Kind::Folder, 0, nullptr}); }

  const Node& operator[](NodeId id) const { return nodes_[id]; }
  NodeId find(NodeId parent, std::string_view name) const {
    auto found = children_.find(ChildView{parent, name});
    return found == children_.end() ? kNoNode : found->second;
  }
  NodeId add(NodeId parent, std::string_view name, Kind kind, std::string link_text = {}) {
    const NodeId id = nodes_.size();
    std::size_t link = 0;
    if (kind == Kind::Link) {
      link = links_.size();
      links_.push_back({id, std::move(link_text), Followed::Not, 0, {}});
    }
    auto key = children_.emplace(ChildKey{parent, std::string(name)}, id).first;
    nodes_.push_back({parent, nodes_[parent].depth + 1, kind, link, &key->first.name});
    return id;
  }

  // The first link that the kernel would take out of the top folder, or in
  // circles; nothing when there is none.
  std::optional<NodeId> first_bad_link() {
    for (std::size_t i = 0; i < links_.size(); ++i)
      if (!follow(i, kMaxLinkHops)) return links_[i].node;
    return std::nullopt;
  }

  // The entry's path below the unpacking folder.
  std::string path_of(NodeId id) const {
    std::vector<NodeId> chain;
    for (; id != kRoot; id = nodes_[id].parent) chain.push_back(id);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (!out.empty()) out += '/';
      out += *nodes_[*it].name;
    }
    return out;
  }

 private:
  enum class Followed : unsigned char { Not, Underway, Done };
  struct Link {
    NodeId node;
    std::string text;
    Followed state;
    int cost;   // the links a lookup follows through this one, itself included
    Place end;  // where it leads
  };
  struct Outcome {
    int cost;
    Place end;
  };

  // Follows link `index` from its folder as the kernel does, at most `budget`
  // links in all. Each link's text is walked once: its outcome is kept for
  // every later way through it. Nothing when the way climbs above the top
  // folder, even for a moment, goes round in circles or costs too many links.
  std::optional<Outcome> follow(std::size_t index, int budget) {
    Link& link = links_[index];
    if (link.state == Followed::Done)
      return link.cost <= budget ? std::optional<Outcome>(Outcome{link.cost, link.end}) : std::nullopt;
    if (link.state == Followed::Underway || budget < 1) return std::nullopt;
    link.state = Followed::Underway;
    int used = 1;
    Place at{nodes_[link.node].parent, 0};
    for (auto part : split_path(link.text)) {
      if (part == "..") {
        if (at.beyond > 0) {
          --at.beyond;
        } else {
          if (nodes_[at.node].depth <= 1) return std::nullopt;
          at.node = nodes_[at.node].parent;
        }
        continue;
      }
      if (at.beyond > 0) {
        ++at.beyond;
        continue;
      }
      const NodeId child = find(at.node, part);
      if (child == kNoNode) {
        at.beyond = 1;
      } else if (nodes_[child].kind != Kind::Link) {
        at.node = child;
      } else {
        auto through = follow(nodes_[child].link, budget - used);
        if (!through) return std::nullopt;
        used += through->cost;
        at = through->end;
      }
    }
    link.state = Followed::Done;
    link.cost = used;
    link.end = at;
    return Outcome{used, at};
  }

  std::vector<Node> nodes_;
  std::unordered_map<ChildKey, NodeId, ChildHash, ChildEq> children_;
  std::vector<Link> links_;
};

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

std::optional<std::string> unpack(std::string_view package, const fs::path& into, const UnpackLimits& limits,
                                  std::string& top_name) {
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  std::unique_ptr<archive_entry, EntryDeleter> made_folder(archive_entry_new());
  if (!reader || !writer || !made_folder) return std::string("the archive reader could not start");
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
  const auto too_many = [&] {
    return "the update package holds more than " + std::to_string(limits.max_entries) + " entries";
  };
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return "the update package could not be read: " + archive_text(reader.get());
    if (++entries > limits.max_entries) return too_many();
    const char* raw_name = archive_entry_pathname(entry);
    // A copy: the entry's own name is replaced below.
    const std::string name = raw_name ? raw_name : "";
    auto parts = raw_name ? safe_parts(name) : std::nullopt;
    if (!parts) return "the update package holds an unsafe path: " + name;
    if (too_big(name, *parts)) return std::string("the update package holds a name too long or too deep");
    if (parts->empty()) continue;  // "./" itself
    if (top_name.empty()) top_name = parts->front();
    if (parts->front() != top_name) return std::string("the update package must hold exactly one top-level folder");
    const std::string path = join(*parts);

    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    Kind kind = Kind::File;
    std::string link_text;
    if (parts->size() == 1 && (type != AE_IFDIR || hardlink))
      return std::string("the update package's top-level entry is not a folder");
    if (hardlink) {
      // Only to a file the package made itself: a hard link to one of its
      // links would be a copy of that link read from another folder.
      const std::string_view target_name = hardlink;
      auto target = safe_parts(target_name);
      if (target && too_big(target_name, *target))
        return std::string("the update package holds a name too long or too deep");
      NodeId linked = kNoNode;
      if (target)
        for (std::size_t i = 0; i < target->size(); ++i) {
          linked = tree.find(i == 0 ? kRoot : linked, (*target)[i]);
          if (linked == kNoNode) break;
        }
      if (linked == kNoNode || tree[linked].kind != Kind::File)
        return "the update package holds a hard link to something other than its own file: " + path;
      archive_entry_set_hardlink(entry, (into / join(*target)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target || *target == '/')
        return "the update package holds a link that leaves its folder: " + path;
      link_text = target;
      if (too_big(link_text, split_path(link_text)))
        return "the update package holds a link text too long or too deep: " + path;
      kind = Kind::Link;
    } else if (type == AE_IFDIR) {
      kind = Kind::Folder;
    } else if (type != AE_IFREG) {
      return "the update package holds a special file: " + path;
    }

    // The folders on the way. Nothing is made inside a link of the package:
    // the kernel would follow it. A folder the package does not list is made
    // here, as the package's own, with a mode of ours rather than the umask's.
    std::string on_disk = into.native();
    NodeId at = kRoot;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      on_disk += '/';
      on_disk += (*parts)[i];
      NodeId next = tree.find(at, (*parts)[i]);
      if (next == kNoNode) {
        if (++entries > limits.max_entries) return too_many();
        next = tree.add(at, (*parts)[i], Kind::Folder);
        archive_entry_clear(made_folder.get());
        archive_entry_set_pathname(made_folder.get(), on_disk.c_str());
        archive_entry_set_filetype(made_folder.get(), AE_IFDIR);
        archive_entry_set_perm(made_folder.get(), kMadeFolderPerm);
        if (archive_write_header(writer.get(), made_folder.get()) != ARCHIVE_OK ||
            archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
          return "the update package could not be unpacked: " + archive_text(writer.get());
      } else if (tree[next].kind == Kind::Link) {
        return "the update package writes through a link: " + path;
      }
      at = next;
    }
    // A folder may be named twice; anything else named twice would replace
    // what an earlier entry made, and a check that read it.
    const NodeId earlier = tree.find(at, parts->back());
    if (earlier == kNoNode)
      tree.add(at, parts->back(), kind, std::move(link_text));
    else if (!(tree[earlier].kind == Kind::Folder && kind == Kind::Folder))
      return "the update package names a path twice: " + path;
    if (kind == Kind::Folder && parts->size() == 1) top_is_folder = true;

    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0 || static_cast<std::uint64_t>(declared) > limits.max_bytes - bytes)
      return "the update package unpacks to more than " + std::to_string(limits.max_bytes) + " bytes";
    bytes += static_cast<std::uint64_t>(declared);

    on_disk += '/';
    on_disk += parts->back();
    archive_entry_set_pathname(entry, on_disk.c_str());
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
  if (auto bad = tree.first_bad_link())
    return "the update package holds a link that leaves its folder: " + tree.path_of(*bad);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unpack_update_package(std::string_view package, const fs::path& into,
                                                 const UnpackLimits& limits, std::string& top_name) {
  top_name.clear();
  // Whatever goes wrong in here is a refused package, never the program's end:
  // at exit the install runs on the main thread.
  try {
    return unpack(package, into, limits, top_name);
  } catch (const std::exception& e) {
    return std::string("the update package could not be unpacked: ") + e.what();
  } catch (...) {
    return std::string("the update package could not be unpacked");
  }
}

}  // namespace vh
