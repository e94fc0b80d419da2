#include "tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <system_error>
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

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool remove_contents(int folder) {
  int copy = ::dup(folder);
  if (copy < 0) return false;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  bool all = true;
  for (const auto& name : names)
    all = remove_tree(folder, name.c_str()) && all;
  return all;
}

}  // namespace

std::string os_error(int error) {
  return std::system_category().message(error);
}

Result<Fd> open_folder_nofollow(const fs::path& path) {
  if (!path.is_absolute()) return fail(fmt("not an absolute path: {}", path.string()));
  Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto parts = components(path.string());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "." || parts[i] == "..")
      return fail(fmt("not a plain path: {}", path.string()));
    int flags = (i + 1 == parts.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(folder.get(), parts[i].c_str(), flags));
    if (!next) return fail(fmt("{}: {}", path.string(), os_error(errno)));
    folder = std::move(next);
  }
  if (parts.empty()) folder = Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder;
}

bool link_stays_inside(const Links& links, std::string_view link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::vector<std::string> at = components(link_path);
  if (!at.empty()) at.pop_back();  // a relative target starts from the link's folder
  auto parts = components(target);
  std::deque<std::string> todo(parts.begin(), parts.end());
  int followed = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    auto link = links.find(joined(at));
    if (link == links.end()) continue;
    if (++followed > MAX_LINKS_FOLLOWED) return false;
    const std::string& next = link->second;
    if (next.empty() || next.starts_with('/')) return false;
    at.pop_back();
    auto more = components(next);
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  return true;
}

std::optional<std::string> escaping_link(const Links& links) {
  for (const auto& [path, target] : links) {
    if (!link_stays_inside(links, path, target)) return path;
  }
  return std::nullopt;
}

bool remove_tree(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  // A folder unpacked with, say, mode 0555 could not be emptied by its owner otherwise.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
  }
  Fd folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
