// Unpacking the update archive into a fresh folder, through descriptors: every entry is checked
// before anything of it is written, nothing is written through a link, and the modes that the
// installed bundle may not carry are dropped.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "text.hpp"
#include "tree.hpp"
#include "updater/updater.hpp"

namespace parlix::shell::updater {
namespace fs = std::filesystem;
namespace {

using Parts = std::vector<std::string>;

std::string joined(const Parts& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// The entry's path without its first component as written ("./bin/x" gives "bin/x"), as its
// parts; empty for the top folder itself. Fails for a path that could leave the destination or
// that goes past the limits on paths.
Result<Parts> inner_parts(std::string_view name) {
  if (name.starts_with('/')) return fail(fmt("archive entry with an absolute path: {}", name));
  if (name.size() > MAX_PATH_BYTES) {
    return fail(fmt("archive entry with a path longer than {} bytes: {}", MAX_PATH_BYTES,
                    name.substr(0, 64)));
  }
  Parts parts;
  bool first = true;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return fail(fmt("archive entry outside the bundle: {}", name));
    if (first) {
      first = false;
      continue;
    }
    if (part.empty() || part == ".") continue;
    parts.push_back(part.string());
    if (parts.size() > MAX_PATH_DEPTH) {
      return fail(
          fmt("archive entry more than {} folders deep: {}", MAX_PATH_DEPTH, name.substr(0, 64)));
    }
  }
  return parts;
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "archive error";
}

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

class Extractor {
 public:
  Extractor(int root, std::optional<Owner> owner) : root_(root), owner_(owner) {}

  Result<void> entry(archive* a, archive_entry* e) {
    if (auto counted = count_entry(); !counted) return counted;
    const char* raw = archive_entry_pathname(e);
    std::string name = raw ? raw : "";
    auto parts = inner_parts(name);
    if (!parts) return std::unexpected(parts.error());
    // Declared sizes count, so that a sparse entry weighs what it would take on disk once
    // filled in, and nothing is written before the limit is known to hold.
    la_int64_t size =
        archive_entry_size_is_set(e) ? std::max<la_int64_t>(archive_entry_size(e), 0) : 0;
    bytes_ += static_cast<std::uint64_t>(size);
    if (bytes_ > MAX_UNPACKED_BYTES) {
      return fail(fmt("the archive unpacks to more than {} bytes", MAX_UNPACKED_BYTES));
    }
    if (parts->empty()) return {};
    if (const char* hard = archive_entry_hardlink(e)) return hard_link(*parts, name, hard);
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        return file(a, e, *parts, name, size);
      case AE_IFDIR:
        return folder(e, *parts, name);
      case AE_IFLNK:
        return link(e, *parts, name);
      default:
        return fail(fmt("archive entry that is not a file, folder or link: {}", name));
    }
  }

  // Links are judged against the whole tree once it is complete: a link made later can change
  // where an earlier one leads ("x -> d/.." before "d -> ."). Until then nothing follows them:
  // every entry is made through descriptors opened without following links.
  Result<void> finish() {
    if (auto bad = escaping_link(links_)) {
      return fail(fmt("archive link pointing outside the bundle: {}", link_names_[*bad]));
    }
    // Deepest first, so that a folder that its own mode closes is done with before that.
    std::vector<const Folder*> folders;
    for (const auto& [path, folder] : folders_)
      folders.push_back(&folder);
    std::stable_sort(folders.begin(), folders.end(), [](const auto* a, const auto* b) {
      return a->parts.size() > b->parts.size();
    });
    for (const Folder* done : folders) {
      const auto& [parts, mode] = *done;
      auto folder = folder_of(parts, parts.size(), false, joined(parts, parts.size()));
      if (!folder) return std::unexpected(folder.error());
      if (auto given = give(folder->get(), mode.mode); !given) return given;
      if (mode.mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, *mode.mtime};
        ::futimens(folder->get(), times);
      }
    }
    return {};
  }

 private:
  enum class Kind { File, Folder, Link };
  struct FolderMode {
    mode_t mode = ALLOWED_MODE;
    std::optional<timespec> mtime;
  };
  // Folders get their own mode only at the end: until then their owner must be able to fill them.
  struct Folder {
    Parts parts;
    FolderMode mode;
  };

  Result<void> count_entry() {
    if (++entries_ > MAX_ENTRIES) {
      return fail(fmt("the archive holds more than {} entries", MAX_ENTRIES));
    }
    return {};
  }

  // The owner, when there is one to give, then the mode: a change of owner drops set-id bits,
  // and none are kept anyway.
  Result<void> give(int fd, mode_t mode) {
    if (owner_ && ::fchown(fd, owner_->uid, owner_->gid) != 0) return fail(os_error(errno));
    if (::fchmod(fd, mode) != 0) return fail(os_error(errno));
    return {};
  }

  static mode_t allowed(archive_entry* e) { return archive_entry_perm(e) & ALLOWED_MODE; }
  static timespec mtime(archive_entry* e) {
    return {archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
  }

  // The folder made of the first `count` parts, opened without following links; missing ones
  // are made when `create` is set.
  Result<Fd> folder_of(const Parts& parts, std::size_t count, bool create, std::string_view name) {
    Fd folder(::openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < count; ++i) {
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Fd next(::openat(folder.get(), parts[i].c_str(), flags));
      if (!next && errno == ENOENT && create) {
        if (auto counted = count_entry(); !counted) return std::unexpected(counted.error());
        if (::mkdirat(folder.get(), parts[i].c_str(), 0700) != 0) return fail(os_error(errno));
        std::string path = joined(parts, i + 1);
        made_[path] = Kind::Folder;
        folders_.emplace(path, Folder{Parts(parts.begin(), parts.begin() + i + 1), {}});
        next = Fd(::openat(folder.get(), parts[i].c_str(), flags));
      }
      if (!next) {
        if (errno == ELOOP || errno == ENOTDIR) {
          return fail(fmt("archive entry inside a link or a file: {}", name));
        }
        return fail(os_error(errno));
      }
      folder = std::move(next);
    }
    return folder;
  }

  Result<void> created(int result, const std::string& name) {
    if (result == 0) return {};
    if (errno == EEXIST) return fail(fmt("archive entry given twice: {}", name));
    return fail(os_error(errno));
  }

  Result<void> file(archive* a, archive_entry* e, const Parts& parts, const std::string& name,
                    la_int64_t size) {
    auto parent = folder_of(parts, parts.size() - 1, true, name);
    if (!parent) return std::unexpected(parent.error());
    Fd out(::openat(parent->get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (auto ok = created(out ? 0 : -1, name); !ok) return ok;
    made_[joined(parts, parts.size())] = Kind::File;

    const void* block;
    std::size_t length;
    la_int64_t offset;
    int status;
    while ((status = archive_read_data_block(a, &block, &length, &offset)) == ARCHIVE_OK) {
      if (offset < 0 ||
          static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size)) {
        return fail(fmt("archive entry larger than it declares: {}", name));
      }
      const char* data = static_cast<const char*>(block);
      while (length > 0) {
        ssize_t n = ::pwrite(out.get(), data, length, offset);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(os_error(errno));
        }
        data += n, length -= static_cast<std::size_t>(n), offset += n;
      }
    }
    if (status != ARCHIVE_EOF) return fail(archive_text(a));
    // A sparse entry's last hole, if any, is left as a hole.
    if (::ftruncate(out.get(), size) != 0) return fail(os_error(errno));
    if (auto given = give(out.get(), allowed(e)); !given) return given;
    timespec times[2] = {{0, UTIME_OMIT}, mtime(e)};
    ::futimens(out.get(), times);
    return {};
  }

  Result<void> folder(archive_entry* e, const Parts& parts, const std::string& name) {
    auto parent = folder_of(parts, parts.size() - 1, true, name);
    if (!parent) return std::unexpected(parent.error());
    std::string path = joined(parts, parts.size());
    if (::mkdirat(parent->get(), parts.back().c_str(), 0700) != 0) {
      // A folder already made for an earlier entry below it.
      auto it = made_.find(path);
      if (errno != EEXIST || it == made_.end() || it->second != Kind::Folder) {
        return created(-1, name);
      }
    }
    made_[path] = Kind::Folder;
    folders_[path] = Folder{parts, {allowed(e), mtime(e)}};
    return {};
  }

  Result<void> link(archive_entry* e, const Parts& parts, const std::string& name) {
    const char* raw = archive_entry_symlink(e);
    std::string target = raw ? raw : "";
    std::string path = joined(parts, parts.size());
    if (target.size() > MAX_PATH_BYTES) {
      return fail(fmt("archive link with a target longer than {} bytes: {}", MAX_PATH_BYTES, name));
    }
    auto parent = folder_of(parts, parts.size() - 1, true, name);
    if (!parent) return std::unexpected(parent.error());
    if (auto ok = created(::symlinkat(target.c_str(), parent->get(), parts.back().c_str()), name);
        !ok) {
      return ok;
    }
    // Made a moment ago in a folder that only this process can reach: its name is its own.
    if (owner_ && ::fchownat(parent->get(), parts.back().c_str(), owner_->uid, owner_->gid,
                             AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(os_error(errno));
    }
    made_[path] = Kind::Link;
    links_[path] = target;
    link_names_[path] = name;
    return {};
  }

  Result<void> hard_link(const Parts& parts, const std::string& name, std::string_view hard) {
    auto target = inner_parts(hard);
    if (!target) return std::unexpected(target.error());
    if (target->empty()) return fail(fmt("archive hard link to the top folder: {}", name));
    // Only to a file made earlier: a hard link to a symbolic link would move that link's
    // relative target somewhere else.
    auto it = made_.find(joined(*target, target->size()));
    if (it == made_.end() || it->second != Kind::File) {
      return fail(
          fmt("archive hard link to an entry that is not a file inside the bundle: {}", name));
    }
    auto from = folder_of(*target, target->size() - 1, false, name);
    if (!from) return std::unexpected(from.error());
    auto parent = folder_of(parts, parts.size() - 1, true, name);
    if (!parent) return std::unexpected(parent.error());
    int linked =
        ::linkat(from->get(), target->back().c_str(), parent->get(), parts.back().c_str(), 0);
    if (auto ok = created(linked, name); !ok) return ok;
    made_[joined(parts, parts.size())] = Kind::File;
    return {};
  }

  int root_;
  std::optional<Owner> owner_;
  std::uint64_t bytes_ = 0;
  std::size_t entries_ = 0;
  std::map<std::string, Kind> made_;
  std::map<std::string, Folder> folders_;
  Links links_;
  std::map<std::string, std::string> link_names_;
};

}  // namespace

Result<void> unpack(std::span<const std::uint8_t> archive_bytes, int dest,
                    std::optional<Owner> owner) {
  Reader r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_memory(r.a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return fail(archive_text(r.a));
  }
  Extractor extractor(dest, owner);
  archive_entry* entry;
  while (true) {
    int status = archive_read_next_header(r.a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(archive_text(r.a));
    if (auto done = extractor.entry(r.a, entry); !done) return done;
  }
  return extractor.finish();
}

Result<void> check_program(int tree, std::string_view program) {
  auto missing = [&] {
    return fail(fmt("the update holds no executable file at bin/{}", program));
  };
  if (program.empty() || program.find('/') != std::string_view::npos) return missing();
  Fd bin(::openat(tree, "bin", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!bin || ::fstatat(bin.get(), std::string(program).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return missing();
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return missing();
  return {};
}

}  // namespace parlix::shell::updater
