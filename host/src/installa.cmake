# Run by `cmake --install` once the program is in place: installs the icons, writes the desktop
# entry, which names the installed executable by its absolute path, links <prefix>/bin to that
# executable, and refreshes the desktop's caches of entries and icons.
#
# Set by the install rule: parlix_bundle (the bundle folder setting, relative to the prefix or
# absolute), parlix_eseguibile (the executable's file name), parlix_identificatore,
# parlix_schema (the link scheme), parlix_modello_voce (the entry's template), parlix_icone
# (pairs of an image and its size), parlix_datadir and parlix_bindir (relative to the prefix).
#
# The entry and the icons go to <prefix>/<datadir>, or to PARLIX_INSTALL_DATADIR when the
# environment names one (an absolute folder): a user's installation puts them where that user's
# desktop looks for them, $XDG_DATA_HOME, wherever the program itself goes.

# A folder's path in one form: normalised, without a trailing slash.
function(forma_cartella variabile)
  set(percorso "${${variabile}}")
  cmake_path(NORMAL_PATH percorso)
  string(REGEX REPLACE "(.)/+$" "\\1" percorso "${percorso}")
  set(${variabile} "${percorso}" PARENT_SCOPE)
endfunction()

if(IS_ABSOLUTE "${parlix_bundle}")
  set(bundle "${parlix_bundle}")
else()
  set(bundle "${CMAKE_INSTALL_PREFIX}/${parlix_bundle}")
endif()
forma_cartella(bundle)
set(prefisso "${CMAKE_INSTALL_PREFIX}")
forma_cartella(prefisso)
# Self-update replaces the bundle folder whole: it must be a folder of the program's own.
if(bundle STREQUAL prefisso)
  message(FATAL_ERROR "PARLIX_INSTALL_BUNDLE names the installation prefix itself (${bundle}): "
                      "the program needs a folder of its own, such as lib/parlix-chat")
endif()
set(eseguibile "${bundle}/bin/${parlix_eseguibile}")

# Exec takes the path as one argument: within double quotes when it holds a character that the
# entry's quoting reserves, and then with \ " ` $ escaped; a literal % is written %%. The entry's
# string values then read "\\" as one backslash.
set(voce_exec "${eseguibile}")
string(REPLACE "%" "%%" voce_exec "${voce_exec}")
set(da_quotare FALSE)
foreach(riservato " " "\t" "\n" "\"" "'" "\\" ">" "<" "~" "|" "&" ";" "$" "*" "?" "#" "(" ")"
                  "`")
  string(FIND "${voce_exec}" "${riservato}" dove)
  if(NOT dove EQUAL -1)
    set(da_quotare TRUE)
  endif()
endforeach()
if(da_quotare)
  foreach(carattere "\\" "\"" "`" "$")
    string(REPLACE "${carattere}" "\\${carattere}" voce_exec "${voce_exec}")
  endforeach()
  set(voce_exec "\"${voce_exec}\"")
endif()
string(REPLACE "\\" "\\\\" voce_exec "${voce_exec}")
string(REPLACE "\\" "\\\\" voce_tryexec "${eseguibile}")

if(NOT "$ENV{PARLIX_INSTALL_DATADIR}" STREQUAL "")
  set(dati "$ENV{PARLIX_INSTALL_DATADIR}")
  if(NOT IS_ABSOLUTE "${dati}")
    message(FATAL_ERROR "PARLIX_INSTALL_DATADIR must be an absolute folder, not ${dati}")
  endif()
elseif(IS_ABSOLUTE "${parlix_datadir}")
  set(dati "${parlix_datadir}")
else()
  set(dati "${prefisso}/${parlix_datadir}")
endif()
forma_cartella(dati)

# file(INSTALL) puts DESTDIR in front by itself and lists what it installs in the manifest.
set(icone "${parlix_icone}")
while(icone)
  list(POP_FRONT icone immagine lato)
  file(INSTALL DESTINATION "${dati}/icons/hicolor/${lato}x${lato}/apps" TYPE FILE
       RENAME "${parlix_identificatore}.png" FILES "${immagine}")
endwhile()

set(PARLIX_IDENTIFIER "${parlix_identificatore}")
set(PARLIX_DEEP_LINK_SCHEME "${parlix_schema}")
set(applicazioni "${dati}/applications")
set(voce "$ENV{DESTDIR}${applicazioni}/${parlix_identificatore}.desktop")
message(STATUS "Installing: ${voce}")
configure_file("${parlix_modello_voce}" "${voce}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${voce}")

# <prefix>/bin/<name> for a shell's PATH: relative when the bundle lies under the prefix, so
# that the link holds wherever the prefix is staged.
set(bin_prefisso "${prefisso}/${parlix_bindir}")
if(NOT bin_prefisso STREQUAL "${bundle}/bin")
  if(IS_ABSOLUTE "${parlix_bundle}")
    set(destinazione "${eseguibile}")
  else()
    file(RELATIVE_PATH destinazione "${bin_prefisso}" "${eseguibile}")
  endif()
  set(collegamento "$ENV{DESTDIR}${bin_prefisso}/${parlix_eseguibile}")
  message(STATUS "Installing: ${collegamento} -> ${destinazione}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${bin_prefisso}")
  file(REMOVE "${collegamento}")
  file(CREATE_LINK "${destinazione}" "${collegamento}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${collegamento}")
endif()

# The desktop finds the link scheme's handler and the icon through these caches. A staged
# install (DESTDIR) leaves them to whoever puts the files in place.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(parlix_update_desktop_database update-desktop-database)
  if(parlix_update_desktop_database)
    execute_process(COMMAND "${parlix_update_desktop_database}" -q "${applicazioni}")
  endif()
  find_program(parlix_update_icon_cache gtk-update-icon-cache)
  if(parlix_update_icon_cache)
    # Without the theme's index file, which a prefix of its own does not have.
    execute_process(COMMAND "${parlix_update_icon_cache}" -q -f -t "${dati}/icons/hicolor")
  endif()
endif()
