// Gzip tar archives made in memory for the updater's tests and benchmarks: files, folders,
// symbolic and hard links, special files and sparse files, as an update may carry them.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlix::shell::updater::prova {

struct Entry {
  std::string path;
  std::string content;  // for a file
  std::string link;     // symlink target when set
  std::string hard;     // hard link target when set
  bool directory = false;
  unsigned type = 0;        // a special file: AE_IFCHR, AE_IFBLK or AE_IFIFO
  std::int64_t sparse = 0;  // a sparse file of this size, `content` at its start
  unsigned perm = 0;        // 0: 0755
};

[[noreturn]] inline void libarchive_refused(archive* a, archive_entry* entry = nullptr) {
  if (entry) archive_entry_free(entry);
  std::string why = archive_error_string(a) ? archive_error_string(a) : "libarchive failed";
  archive_write_free(a);
  throw std::runtime_error("tar_gz: " + why);
}

// Throws with libarchive's own message when it refuses an entry.
inline std::string tar_gz(const std::vector<Entry>& entries) {
  // Room for every content whole (gzip barely grows what it cannot shrink) and the headers.
  std::size_t room = std::size_t{1} << 20;
  for (const auto& e : entries)
    room += e.content.size() + e.path.size() + e.link.size() + e.hard.size() + 2048;
  std::vector<char> buffer(room);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.perm ? e.perm : 0755);
    if (e.directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (!e.link.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.c_str());
    } else if (!e.hard.empty()) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.hard.c_str());
    } else if (e.type) {
      archive_entry_set_filetype(entry, e.type);
      archive_entry_set_rdev(entry, makedev(1, 3));
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry,
                             e.sparse ? e.sparse : static_cast<la_int64_t>(e.content.size()));
      if (e.sparse)
        archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.content.size()));
    }
    if (archive_write_header(a, entry) < ARCHIVE_OK) libarchive_refused(a, entry);
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  if (archive_write_close(a) != ARCHIVE_OK) libarchive_refused(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace parlix::shell::updater::prova
