// The file a save is written to before the page could learn of it: one without a name where the
// folder's filesystem offers that, else under a hidden name that marks it as a save of ours.
// It takes the attachment's name only once it is complete and on disk, so a save cut short (the
// program quit or crashed, the disk filled up) never leaves a short file under that name.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "shell/fd.hpp"

namespace parlix::host::allegati {

// The hidden name of a save being written: this prefix and 16 lowercase hexadecimal digits.
inline constexpr std::string_view PREFISSO_PROVVISORIO = ".parlix-salvataggio-";

// True for a name of that form.
bool nome_provvisorio(std::string_view nome);

class FileProvvisorio {
 public:
  enum class Modo : std::uint8_t {
    SenzaNome,  // unnamed if the filesystem allows, else hidden
    Nascosto,   // hidden in any case
  };

  // A new empty file in the folder open at `cartella`, which must stay open while it lives.
  static std::expected<FileProvvisorio, std::error_code> crea(int cartella,
                                                              Modo modo = Modo::SenzaNome);

  FileProvvisorio(FileProvvisorio&& altro) noexcept
      : cartella_(altro.cartella_),
        fd_(std::move(altro.fd_)),
        nascosto_(std::exchange(altro.nascosto_, {})) {}
  FileProvvisorio& operator=(FileProvvisorio&&) = delete;
  // Until it has taken its name, the file goes with it.
  ~FileProvvisorio();

  // Writes all of `dati` and waits until it is on the disk.
  std::error_code scrivi(std::string_view dati);
  // Gives the file the name `nome` in its folder, unless an entry of that name exists (a
  // dangling symbolic link too): then `errc::file_exists`, and nothing changed.
  std::error_code nomina(const std::string& nome);

  bool nascosto() const { return !nascosto_.empty(); }

 private:
  FileProvvisorio(int cartella, shell::Fd fd, std::string nascosto)
      : cartella_(cartella), fd_(std::move(fd)), nascosto_(std::move(nascosto)) {}

  int cartella_;
  shell::Fd fd_;
  std::string nascosto_;  // the hidden name, until the file has its own; empty for none
};

// Removes from the folder open at `cartella` the hidden files that cut saves of this user left:
// only names of that form, only regular files, and none that a save is still writing.
void rimuovi_provvisori(int cartella);

}  // namespace parlix::host::allegati
