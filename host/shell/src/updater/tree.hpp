// Folder trees handled through descriptors, for unpacking an update and for the administrator
// step: nothing here follows a symbolic link.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/fd.hpp"
#include "updater/updater.hpp"

namespace parlix::shell::updater {

// The mode bits an installed bundle may carry: no set-user-ID, set-group-ID or sticky bit, and
// nothing writable by the group or by others.
inline constexpr mode_t ALLOWED_MODE = 0755;

std::string os_error(int error);

// The bundle and the folder that holds it, open for reading.
struct BundlePlace {
  std::filesystem::path path;  // the bundle, as it was found
  std::string name;            // its name in `parent`
  Fd parent;
  Fd bundle;
};

// Opens the folders from / down to the bundle at the absolute path `bundle` one at a time,
// following no link, and refuses unless each one above the bundle is root's and writable by
// nobody else, so that no other user can move what the path leads to. A sticky folder that
// others may write to (as /tmp) passes when the entry below it is root's: others may add
// entries there but not move root's.
Result<BundlePlace> open_bundle(const std::filesystem::path& bundle);

// The symbolic links of a tree: the link's path inside the tree ("a/b") and its target.
using Links = std::map<std::string, std::string>;

// The first link of `links` that leads outside the tree once every link met on the way is
// followed: an absolute target, a step above the top, a loop, or more links in a row than the
// kernel follows. Each link is resolved once, however many others lead through it.
std::optional<std::string> escaping_link(const Links& links);

// Removes `name` in the folder `dir` with everything below it, giving folders that lack it the
// owner's permission to be emptied, through the descriptor that was looked at. Best effort:
// whether everything went.
bool remove_tree(int dir, const char* name);
bool remove_tree(const std::filesystem::path& path);
// The names in the folder `folder`, without "." and ".."; nothing when it cannot be listed.
std::optional<std::vector<std::string>> names_in(int folder);
// Removes everything inside the folder `folder`, as remove_tree does.
bool remove_contents(int folder);

}  // namespace parlix::shell::updater
