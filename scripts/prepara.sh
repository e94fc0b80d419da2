#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine: Debian packages that are
# missing, then the web client's npm packages from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

pacchetti=(
  build-essential cmake ninja-build pkg-config clang-19 libclang-rt-19-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libbrotli-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev libayatana-appindicator3-dev
  wabt minisign
  xvfb xauth dbus dbus-x11 gnome-keyring python3 python3-dbus python3-gi gir1.2-glib-2.0
  libglib2.0-bin locales libxtst6 desktop-file-utils
)
mancanti=()
for p in "${pacchetti[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || mancanti+=("$p")
done
# Node.js may come from elsewhere than Debian's packages: only its commands matter.
command -v node >/dev/null || mancanti+=(nodejs)
command -v npm >/dev/null || mancanti+=(npm)
if ((${#mancanti[@]})); then
  echo "Installazione dei pacchetti: ${mancanti[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${mancanti[@]}" >/dev/null
fi

if [ ! -f client/node_modules/.package-lock.json ] ||
   [ client/package-lock.json -nt client/node_modules/.package-lock.json ]; then
  npm ci --prefix client --no-audit --no-fund
fi
