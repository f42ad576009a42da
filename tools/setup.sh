#!/usr/bin/env bash
# Installs what is missing from Debian's packages (as root; nothing happens when all is there) and
# builds the given presets (default: release).  Usage: tools/setup.sh [PRESET...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config zlib1g-dev libdeflate-dev libgtest-dev
          qt6-base-dev qt6-qpa-plugins libgl-dev)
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

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release)
jobs=$(nproc)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
