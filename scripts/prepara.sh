#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine, then the web client's npm packages from the
# lock file. Without arguments: what building and running the program needs. Further groups:
#   sessione  a throwaway desktop session (private bus, keyring, virtual display)
#   prove     everything the tests, benchmarks and fuzz targets need (sessione included)
# It runs as the user who owns the clone; only the Debian packages need root, through sudo
# when there is sudo, else it says how to install them as root and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

# Root writing into a user's clone would leave files that the user can no longer change.
if [ "$(id -u)" -eq 0 ] && [ "$(stat -c %u .)" -ne 0 ]; then
  echo "Questa copia appartiene a $(stat -c %U .): esegui gli script come $(stat -c %U .)," \
       "non come root (solo l'installazione dei pacchetti chiede root, con sudo)." >&2
  exit 1
fi

pacchetti=(
  build-essential cmake ninja-build pkg-config nlohmann-json3-dev
  libbrotli-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev libayatana-appindicator3-dev
  wabt desktop-file-utils
)
sessione=(xvfb xauth dbus gnome-keyring)
prove=(
  clang-19 libclang-rt-19-dev clang-format libgtest-dev libgmock-dev libbenchmark-dev minisign
  dbus-x11 python3 python3-dbus python3-gi gir1.2-glib-2.0 libglib2.0-bin locales libxtst6
)
for gruppo in "$@"; do
  case "$gruppo" in
    sessione) pacchetti+=("${sessione[@]}") ;;
    prove) pacchetti+=("${sessione[@]}" "${prove[@]}") ;;
    *) echo "Gruppo di pacchetti sconosciuto: $gruppo" >&2; exit 2 ;;
  esac
done

mancanti=()
for p in "${pacchetti[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || mancanti+=("$p")
done
# Node.js may come from elsewhere than Debian's packages: only its commands matter.
command -v node >/dev/null || mancanti+=(nodejs)
command -v npm >/dev/null || mancanti+=(npm)
if ((${#mancanti[@]})); then
  come_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Mancano dei pacchetti e sudo non c'è: installali come root con" \
           "su -c 'apt-get update && apt-get install -y ${mancanti[*]}' e poi ripeti il comando." >&2
      exit 1
    fi
    come_root=(sudo)
  fi
  echo "Installazione dei pacchetti${come_root:+ (con sudo)}: ${mancanti[*]}"
  "${come_root[@]}" apt-get update -qq
  "${come_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${mancanti[@]}" >/dev/null
fi

if [ ! -f client/node_modules/.package-lock.json ] ||
   [ client/package-lock.json -nt client/node_modules/.package-lock.json ]; then
  npm ci --prefix client --no-audit --no-fund
fi
