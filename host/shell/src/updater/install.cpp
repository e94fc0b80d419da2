// Installation on Linux: unpack into a fresh folder on the bundle's file system, then exchange
// the two folders in one rename so that the installed bundle is never half-written. A bundle
// that the user may not replace goes through the administrator step (privileged.cpp), which
// unpacks on its own: that route needs no folder of the user's beside the bundle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "text.hpp"
#include "tree.hpp"
#include "updater/updater.hpp"

namespace parlix::shell::updater {
namespace fs = std::filesystem;
namespace {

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
    if (!fresh.empty()) remove_tree(fresh);
    if (!aside.empty() && !keep_aside) remove_tree(aside);
  }
};

// Whether this user may exchange the bundle: write and search permission on the folder that
// holds it, and write permission on the bundle itself, whose ".." a move to another folder
// rewrites; in a sticky folder, only the owner of the folder or of the bundle may move it.
bool may_replace(const fs::path& bundle, const fs::path& parent) {
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, bundle.c_str(), W_OK, AT_EACCESS) != 0) {
    return false;
  }
  struct stat folder, installed;
  if (::stat(parent.c_str(), &folder) != 0 || ::lstat(bundle.c_str(), &installed) != 0) {
    return false;
  }
  const uid_t self = ::geteuid();
  return !(folder.st_mode & S_ISVTX) || self == 0 || self == folder.st_uid ||
         self == installed.st_uid;
}

Result<fs::path> make_temp(const fs::path& base) {
  std::string pattern = (base / "parlix-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(os_error(errno));
  return fs::path(pattern);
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

Result<fs::path> running_bundle(const fs::path& executable) {
  if (executable.empty()) return fail("the program's own path is unknown");
  fs::path bin = executable.parent_path();
  // Outside a bin/ folder there is no bundle to replace (a build tree, say).
  if (bin.filename() != "bin" || bin.parent_path() == bin.root_path()) {
    return fail(fmt("the program at {} does not lie in the bin folder of an app bundle",
                    executable.string()));
  }
  return bin.parent_path();
}

Result<void> install(std::span<const std::uint8_t> archive_bytes, const InstallOptions& options) {
  const fs::path& bundle = options.bundle;
  const fs::path parent = bundle.parent_path();
  const std::string program = options.executable.filename().string();
  if (program.empty()) return fail("the program's own path is unknown");
  auto as_administrator = [&] {
    return privileged_install(options.runner, options.executable, archive_bytes, options.signature,
                              options.version);
  };
  // Decided before any folder is made: the administrator route makes none of the user's.
  if (!may_replace(bundle, parent)) return as_administrator();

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

  {
    Fd top(::open(fresh->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top) return fail(os_error(errno));
    if (auto unpacked = unpack(archive_bytes, top.get()); !unpacked) return unpacked;
    if (auto found = check_program(top.get(), program); !found) return found;
    if (::fchmod(top.get(), 0755) != 0) return fail(os_error(errno));
  }

  std::optional<fs::path> left_at;
  int failed = exchange_or_move(options.ops, bundle, *fresh, *aside, left_at);
  if (left_at) {
    temps.keep_aside = true;
    return fail(std::string(LEFT_AT) + left_at->string());
  }
  // Refused although the permissions allowed it (an attribute or a security module, say).
  if (permission_error(failed)) return as_administrator();
  if (failed != 0) return fail(os_error(failed));
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // refreshes the bundle's time; best effort
  return {};
}

}  // namespace parlix::shell::updater
