#include "tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "text.hpp"

namespace parlix::shell::updater {
namespace fs = std::filesystem;
namespace {

// As the kernel's own limit on links followed in one path.
constexpr int MAX_LINKS_FOLLOWED = 40;

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    auto end = path.find('/');
    auto part = path.substr(0, end);
    if (!part.empty()) out.emplace_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

// A place in the tree as a path "a/b/c", with where each of its components ends, so that a step
// down or up costs no more than the component.
struct Place {
  std::string path;
  std::vector<std::size_t> ends;
  int followed = 0;  // links followed to get here

  void down(std::string_view part) {
    if (!path.empty()) path += '/';
    path += part;
    ends.push_back(path.size());
  }
  bool up() {
    if (ends.empty()) return false;
    ends.pop_back();
    path.resize(ends.empty() ? 0 : ends.back());
    return true;
  }
};

// Resolves the links of a tree without touching the disk, as the kernel would once the tree is
// on disk; each link is resolved once, and its result reused by every link that leads through it.
class Resolver {
 public:
  explicit Resolver(const Links& links) : links_(links) {}

  // Where the target of the link at `path` lies, or nothing when it leads outside.
  std::optional<Place> resolve(const std::string& path) { return resolve(path, 0); }

 private:
  // `depth`: links being resolved around this one. Past the kernel's limit the outermost one
  // fails whatever comes next, so the walk stops there; what it gives is then not kept for the
  // inner links, which on their own may lead less far.
  std::optional<Place> resolve(const std::string& path, int depth) {
    if (auto it = done_.find(path); it != done_.end()) return it->second;
    if (depth > MAX_LINKS_FOLLOWED) {
      cut_ = true;
      return std::nullopt;
    }
    if (!busy_.insert(path).second) return std::nullopt;  // a loop
    Place at;
    for (const auto& part : components(path))
      at.down(part);
    at.up();  // a relative target starts from the link's folder
    const bool cut_around = std::exchange(cut_, false);
    auto place = walk(std::move(at), links_.at(path), depth);
    busy_.erase(path);
    if (!cut_) done_[path] = place;
    cut_ = cut_ || cut_around;
    return place;
  }

  std::optional<Place> walk(Place at, std::string_view target, int depth) {
    if (target.empty() || target.starts_with('/')) return std::nullopt;
    at.followed = 1;
    for (const auto& part : components(target)) {
      if (part == ".") continue;
      if (part == "..") {
        if (!at.up()) return std::nullopt;
        continue;
      }
      at.down(part);
      // No entry lies deeper than an archive's paths may go: nothing to look up there.
      if (at.ends.size() > MAX_PATH_DEPTH) continue;
      auto link = links_.find(at.path);
      if (link == links_.end()) continue;
      auto next = resolve(link->first, depth + 1);
      if (!next) return std::nullopt;
      const int followed = at.followed + next->followed;
      if (followed > MAX_LINKS_FOLLOWED) return std::nullopt;
      at = std::move(*next);
      at.followed = followed;
    }
    return at;
  }

  const Links& links_;
  std::map<std::string, std::optional<Place>> done_;
  std::set<std::string> busy_;
  bool cut_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> names_in(int folder) {
  // Listed through a descriptor of its own: closing the listing leaves `folder` open.
  int copy = ::dup(folder);
  if (copy < 0) return std::nullopt;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

bool remove_contents(int folder) {
  auto names = names_in(folder);
  if (!names) return false;
  bool all = true;
  for (const auto& name : *names)
    all = remove_tree(folder, name.c_str()) && all;
  return all;
}

std::string os_error(int error) {
  return std::system_category().message(error);
}

Result<BundlePlace> open_bundle(const fs::path& bundle) {
  const auto parts = components(bundle.string());
  if (!bundle.is_absolute() || parts.empty() ||
      std::ranges::any_of(parts, [](const auto& p) { return p == "." || p == ".."; })) {
    return fail(fmt("not a plain absolute path: {}", bundle.string()));
  }
  Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path at = "/";
  struct stat seen;
  if (!folder || ::fstat(folder.get(), &seen) != 0) return fail(fmt("/: {}", os_error(errno)));
  Fd parent;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The folder that holds the bundle is listed, and the bundle's own descriptor stays open.
    const int access = i + 2 >= parts.size() ? O_RDONLY : O_PATH;
    Fd next(
        ::openat(folder.get(), parts[i].c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const fs::path below = at / parts[i];
    struct stat next_seen;
    if (!next && (errno == ENOTDIR || errno == ELOOP)) {
      return fail(
          fmt("{} is not a folder: an update run as administrator follows no link on "
              "the way to the app",
              below.string()));
    }
    if (!next || ::fstat(next.get(), &next_seen) != 0) {
      return fail(fmt("{}: {}", below.string(), os_error(errno)));
    }
    // Only root may change a folder that is root's and writable by nobody else; in a sticky one
    // that others may write to, only root may move root's entries.
    const bool open_to_others = (seen.st_mode & 022) != 0;
    const fs::path* changeable = nullptr;
    if (seen.st_uid != 0 || (open_to_others && !(seen.st_mode & S_ISVTX))) {
      changeable = &at;
    } else if (open_to_others && next_seen.st_uid != 0) {
      changeable = &below;
    }
    if (changeable) {
      return fail(
          fmt("{} may be changed by users other than root: an update run as "
              "administrator does not replace the app inside it",
              changeable->string()));
    }
    parent = std::exchange(folder, std::move(next));
    at = below;
    seen = next_seen;
  }
  return BundlePlace{
      .path = at, .name = parts.back(), .parent = std::move(parent), .bundle = std::move(folder)};
}

std::optional<std::string> escaping_link(const Links& links) {
  Resolver resolver(links);
  for (const auto& [path, target] : links) {
    if (!resolver.resolve(path)) return path;
  }
  return std::nullopt;
}

bool remove_tree(int dir, const char* name) {
  // Looked at and changed through one descriptor: the name may be replaced meanwhile by whoever
  // can write to `dir`.
  Fd entry(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!entry) return errno == ENOENT;
  if (::fstat(entry.get(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  const std::string self = "/proc/self/fd/" + std::to_string(entry.get());
  // A folder unpacked with, say, mode 0555 could not be emptied by its owner otherwise.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU);
  Fd folder(::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool all = folder && remove_contents(folder.get());
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 && all;
}

bool remove_tree(const fs::path& path) {
  fs::path parent = path.parent_path();
  Fd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno == ENOENT;
  return remove_tree(folder.get(), path.filename().c_str());
}

}  // namespace parlix::shell::updater
