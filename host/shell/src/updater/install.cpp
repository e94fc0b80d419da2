// Installation on Linux: unpack into a fresh folder on the bundle's file system, then exchange
// the two folders in one rename so that the installed bundle is never half-written.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "text.hpp"
#include "updater/updater.hpp"

extern char** environ;

namespace parlix::shell::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view LEFT_AT =
    "failed to install the update and to restore the previous app, which was left at ";

std::string os_error(int error) {
  return std::system_category().message(error);
}

bool permission_error(int error) {
  return error == EACCES || error == EPERM;
}

std::optional<dev_t> device_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// Removes the temporary folders on every way out, unless told to keep one.
struct TempFolders {
  fs::path fresh, aside;
  bool keep_aside = false;
  ~TempFolders() {
    std::error_code ignored;
    if (!fresh.empty()) fs::remove_all(fresh, ignored);
    if (!aside.empty() && !keep_aside) fs::remove_all(aside, ignored);
  }
};

Result<fs::path> make_temp(const fs::path& base) {
  std::string pattern = (base / "parlix-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(os_error(errno));
  return fs::path(pattern);
}

// The entry's path without its first component, or nothing for the top folder itself; fails
// for a path that could leave the destination.
Result<std::optional<fs::path>> inner_path(std::string_view name) {
  if (name.starts_with('/')) return fail(fmt("archive entry with an absolute path: {}", name));
  fs::path rest;
  bool first = true;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return fail(fmt("archive entry outside the bundle: {}", name));
    if (part.empty() || part == ".") continue;
    if (first) {
      first = false;
      continue;
    }
    rest /= part;
  }
  if (rest.empty()) return std::nullopt;
  return rest;
}

// A link target resolved from the link's folder must stay inside the destination.
bool target_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  int depth = 0;
  for (const auto& part : link.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  for (const auto& part : fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

struct Reader {
  archive* a = archive_read_new();
  archive* out = archive_write_disk_new();
  ~Reader() {
    archive_read_free(a);
    archive_write_free(out);
  }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "archive error";
}

// The exchange with the move-and-restore fallback; gives the errno of a failure and sets
// `left_at` when the old bundle could not be put back.
int exchange_or_move(const FileOps& ops, const fs::path& bundle, const fs::path& fresh,
                     const fs::path& aside, std::optional<fs::path>& left_at) {
  int error = ops.exchange(fresh, bundle);
  if (error == 0 || permission_error(error)) return error;
  const fs::path old = aside / bundle.filename();
  if (int moved = ops.move(bundle, old); moved != 0) return moved;
  if (int placed = ops.move(fresh, bundle); placed != 0) {
    if (ops.move(old, bundle) != 0) left_at = old;
    return placed;
  }
  return 0;
}

}  // namespace

FileOps system_file_ops() {
  return {
      .exchange =
          [](const fs::path& a, const fs::path& b) {
            return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0
                       ? 0
                       : errno;
          },
      .move =
          [](const fs::path& from, const fs::path& to) {
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
          },
  };
}

Result<fs::path> running_bundle() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  fs::path bin = exe.parent_path();
  // Outside a bin/ folder there is no bundle to replace (a build tree, say).
  if (bin.filename() != "bin" || bin.parent_path() == bin.root_path()) {
    return fail(
        fmt("the program at {} does not lie in the bin folder of an app bundle", exe.string()));
  }
  return bin.parent_path();
}

Result<void> unpack(std::span<const std::uint8_t> archive_bytes, const fs::path& dest) {
  Reader r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  // Paths are rewritten to absolute ones under `dest` after the checks above them; libarchive
  // still refuses to write through a symbolic link made by an earlier entry.
  archive_write_disk_set_options(r.out, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(r.a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return fail(archive_text(r.a));
  }
  archive_entry* entry;
  while (true) {
    int status = archive_read_next_header(r.a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(archive_text(r.a));

    const char* name = archive_entry_pathname(entry);
    auto inner = inner_path(name ? name : "");
    if (!inner) return std::unexpected(inner.error());
    if (!*inner) continue;
    if (const char* hard = archive_entry_hardlink(entry)) {
      auto target = inner_path(hard);
      if (!target) return std::unexpected(target.error());
      if (!*target) return fail(fmt("archive hard link to the top folder: {}", name));
      archive_entry_copy_hardlink(entry, (dest / **target).c_str());
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target_inside(**inner, target ? target : "")) {
        return fail(fmt("archive link pointing outside the bundle: {}", name));
      }
    }
    archive_entry_copy_pathname(entry, (dest / **inner).c_str());
    if (archive_write_header(r.out, entry) < ARCHIVE_WARN) return fail(archive_text(r.out));
    const void* block;
    std::size_t size;
    la_int64_t offset;
    while ((status = archive_read_data_block(r.a, &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(r.out, block, size, offset) < ARCHIVE_WARN) {
        return fail(archive_text(r.out));
      }
    }
    if (status != ARCHIVE_EOF) return fail(archive_text(r.a));
    if (archive_write_finish_entry(r.out) < ARCHIVE_WARN) return fail(archive_text(r.out));
  }
  return {};
}

Result<void> privileged_exchange(const std::vector<std::string>& runner, const fs::path& bundle,
                                 const fs::path& fresh, const fs::path& aside) {
  // The same exchange and fallback as root. The system tools have no atomic exchange, so the
  // privileged step moves the bundle aside and the new one into place, restoring on failure.
  static constexpr const char* SCRIPT =
      "mv -T -- \"$1\" \"$3\" || exit 1\n"
      "mv -T -- \"$2\" \"$1\" && exit 0\n"
      "mv -T -- \"$3\" \"$1\" || exit 3\n"
      "exit 1\n";
  const fs::path old = aside / bundle.filename();
  std::vector<std::string> args = runner;
  for (const char* a : {"/bin/sh", "-c", SCRIPT, "sh"})
    args.emplace_back(a);
  args.push_back(bundle.string());
  args.push_back(fresh.string());
  args.push_back(old.string());
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  if (int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
      error != 0) {
    return fail(fmt("Failed to move the new app into place: {}", os_error(error)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) return {};
  // pkexec: 126 when the dialog was dismissed, 127 when not authorised.
  if (code == 126 || code == 127) return fail("Authentication failed or was cancelled");
  if (code == 3) return fail(std::string(LEFT_AT) + old.string());
  return fail("Failed to move the new app into place");
}

Result<void> install(std::span<const std::uint8_t> archive_bytes, const InstallOptions& options) {
  const fs::path& bundle = options.bundle;
  const fs::path parent = bundle.parent_path();
  auto bundle_device = device_of(parent);
  if (!bundle_device) return fail(os_error(errno));

  std::error_code error;
  fs::path base = options.temp_root.empty() ? fs::temp_directory_path(error) : options.temp_root;
  if (error || device_of(base) != bundle_device) {
    base = parent;
    if (device_of(base) != bundle_device) {
      return fail("temp directory is not on the same mount point as the app");
    }
  }

  TempFolders temps;
  auto fresh = make_temp(base);
  if (!fresh) return std::unexpected(fresh.error());
  temps.fresh = *fresh;
  auto aside = make_temp(base);
  if (!aside) return std::unexpected(aside.error());
  temps.aside = *aside;

  if (auto unpacked = unpack(archive_bytes, *fresh); !unpacked) return unpacked;
  fs::permissions(*fresh, fs::perms(0755), error);
  if (error) return fail(error.message());

  std::optional<fs::path> left_at;
  int failed = exchange_or_move(options.ops, bundle, *fresh, *aside, left_at);
  if (left_at) {
    temps.keep_aside = true;
    return fail(std::string(LEFT_AT) + left_at->string());
  }
  if (permission_error(failed)) {
    auto privileged = privileged_exchange(options.privileged, bundle, *fresh, *aside);
    if (!privileged) {
      if (privileged.error().starts_with(LEFT_AT)) temps.keep_aside = true;
      return privileged;
    }
  } else if (failed != 0) {
    return fail(os_error(failed));
  }
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // refreshes the bundle's time; best effort
  return {};
}

}  // namespace parlix::shell::updater
