#!/usr/bin/env bash
# Installs what is missing from Debian's packages (as root; nothing happens when all is there) and
# builds the given presets (default: release), always after the Windows installer stub (preset
# windows-stub, cross-compiled with mingw-w64), which each Linux build then copies beside stub.exe
# for `mirvo build --windows`. MIRVO_WINE=1 also installs Wine, which runs that stub's tests.
# The packaging tests use file (CPack's dependency scan), lintian, desktop-file-validate,
# update-mime-database and bash-completion; minisign checks signed installers as an independent
# implementation of the signature format.
# Usage: tools/setup.sh [PRESET...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config zlib1g-dev libdeflate-dev libsodium-dev minisign libgtest-dev
          qt6-base-dev qt6-qpa-plugins libgl-dev
          g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
          file lintian desktop-file-utils shared-mime-info bash-completion)
# Debian's wine64 runs 64-bit Windows programs; the wine package gives it the `wine` command.
# The installer window's tests run it on an X server of their own (xvfb-run needs xauth);
# osslsigncode and openssl sign an installer in the tests, as a publisher would; wrestool (icoutils)
# reads back the icon and version information a Windows installer carries.
[ "${MIRVO_WINE:-0}" = 1 ] && packages+=(wine wine64 xvfb xauth osslsigncode openssl icoutils)
[ -n "${MIRVO_EXTRA_PACKAGES:-}" ] && read -r -a extra <<<"$MIRVO_EXTRA_PACKAGES" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

requested=("$@")
[ ${#requested[@]} -eq 0 ] && requested=(release)
presets=(windows-stub)
for preset in "${requested[@]}"; do
  [ "$preset" != windows-stub ] && presets+=("$preset")
done
jobs=$(nproc)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
