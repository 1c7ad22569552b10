#!/usr/bin/env bash
# Installs what the build needs and is missing (Debian packages). Safe to run again.
# dpkg-dev and file: the Debian package (dpkg-shlibdeps); binutils: readelf; man-db and
# groff-base: a test renders the manual page; bash, zsh and fish: the tests load the completion
# scripts in each; fd-find and plocate: the README compares fscanner with find, fd and locate, and
# a test runs all four.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest
          libbenchmark-dev libcli11-dev nlohmann-json3-dev zlib1g-dev clang libclang-rt-14-dev
          clang-format python3 coreutils findutils plocate
          dpkg-dev file binutils man-db groff-base bash zsh fish fd-find)
if [ "${FSC_WITH_WINDOWS:-0}" = 1 ]; then
  packages+=(g++-mingw-w64-i686 libz-mingw-w64-dev wine32 wine)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q '^wine32$'; then
  dpkg --print-foreign-architectures | grep -q '^i386$' || $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
