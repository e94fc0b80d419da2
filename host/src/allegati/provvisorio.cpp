#include "allegati/provvisorio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace parlix::host::allegati {

namespace {

constexpr std::size_t CIFRE = 16;
constexpr int TENTATIVI = 64;

std::error_code errno_attuale() {
  return {errno, std::system_category()};
}

std::string nome_a_caso() {
  std::uint64_t n = 0;
  while (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
  }
  char cifre[CIFRE + 1];
  std::snprintf(cifre, sizeof cifre, "%016llx", static_cast<unsigned long long>(n));
  return std::string(PREFISSO_PROVVISORIO) + cifre;
}

// A new hidden file, held with an exclusive lock from the start: the clean-up of an earlier
// run takes a file only with that lock, so it never takes one being written.
std::expected<shell::Fd, std::error_code> crea_nascosto(int cartella, std::string& nome) {
  for (int i = 0; i < TENTATIVI; ++i) {
    nome = nome_a_caso();
    shell::Fd fd(::openat(cartella, nome.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno_attuale());
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    // A clean-up took it between its creation and the lock, and is removing it.
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::error_code scrivi_tutto(int fd, std::string_view dati) {
  while (!dati.empty()) {
    const ssize_t n = ::write(fd, dati.data(), std::min<std::size_t>(dati.size(), 1 << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_attuale();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    dati.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

bool nome_provvisorio(std::string_view nome) {
  if (!nome.starts_with(PREFISSO_PROVVISORIO)) return false;
  const std::string_view cifre = nome.substr(PREFISSO_PROVVISORIO.size());
  return cifre.size() == CIFRE && std::ranges::all_of(cifre, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::expected<FileProvvisorio, std::error_code> FileProvvisorio::crea(int cartella, Modo modo) {
  if (modo == Modo::SenzaNome) {
    shell::Fd fd(::openat(cartella, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd) return FileProvvisorio(cartella, std::move(fd), {});
    // Filesystems without unnamed files say so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return std::unexpected(errno_attuale());
  }
  std::string nome;
  auto fd = crea_nascosto(cartella, nome);
  if (!fd) return std::unexpected(fd.error());
  return FileProvvisorio(cartella, std::move(*fd), std::move(nome));
}

FileProvvisorio::~FileProvvisorio() {
  // Removed while still locked, so that no clean-up takes the name meanwhile.
  if (fd_ && !nascosto_.empty()) ::unlinkat(cartella_, nascosto_.c_str(), 0);
}

std::error_code FileProvvisorio::scrivi(std::string_view dati) {
  if (auto ec = scrivi_tutto(fd_.get(), dati)) return ec;
  // Data the disk could not take (a full one among them) may show only here.
  if (::fsync(fd_.get()) != 0) return errno_attuale();
  return {};
}

std::error_code FileProvvisorio::nomina(const std::string& nome) {
  int esito;
  if (nascosto_.empty()) {
    // An unnamed file is linked through its descriptor; linking never replaces an entry.
    const std::string descrittore = "/proc/self/fd/" + std::to_string(fd_.get());
    esito = ::linkat(AT_FDCWD, descrittore.c_str(), cartella_, nome.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    esito = ::renameat2(cartella_, nascosto_.c_str(), cartella_, nome.c_str(), RENAME_NOREPLACE);
    if (esito != 0 && errno == EINVAL) {
      // A filesystem without that kind of rename: a link never replaces an entry either.
      esito = ::linkat(cartella_, nascosto_.c_str(), cartella_, nome.c_str(), 0);
      if (esito == 0) ::unlinkat(cartella_, nascosto_.c_str(), 0);
    }
  }
  if (esito != 0) return errno_attuale();
  nascosto_.clear();
  // The new name on the disk too; a folder that cannot be flushed is no failure of the save.
  ::fsync(cartella_);
  return {};
}

void rimuovi_provvisori(int cartella) {
  const int copia = ::openat(cartella, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copia < 0) return;
  DIR* elenco = ::fdopendir(copia);
  if (!elenco) {
    ::close(copia);
    return;
  }
  while (const dirent* voce = ::readdir(elenco)) {
    const char* nome = voce->d_name;
    if (!nome_provvisorio(nome)) continue;
    shell::Fd fd(::openat(cartella, nome, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat aperto {};
    if (!fd || ::fstat(fd.get(), &aperto) != 0 || !S_ISREG(aperto.st_mode) ||
        aperto.st_uid != ::geteuid())
      continue;
    // A save still writing holds its lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat nominato {};
    if (::fstatat(cartella, nome, &nominato, AT_SYMLINK_NOFOLLOW) == 0 &&
        nominato.st_dev == aperto.st_dev && nominato.st_ino == aperto.st_ino)
      ::unlinkat(cartella, nome, 0);
  }
  ::closedir(elenco);
}

}  // namespace parlix::host::allegati
