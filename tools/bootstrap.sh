#!/usr/bin/env bash
# Installs what the builds and tests need from Debian's packages. Idempotent: when everything is
# already there it only checks and returns within seconds.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  googletest libgtest-dev libbenchmark-dev
  xvfb imagemagick python3 python3-jsonschema
  wine wine32:i386 wine64
  nsis
  # The signed-stub tests: a test certificate, signing and verifying (Debian 12's osslsigncode
  # 2.5 does all they need; 2.9 from backports works the same).
  openssl osslsigncode
)

missing=()
have_i386=0
dpkg --print-foreign-architectures | grep -qx i386 && have_i386=1
for p in "${packages[@]}"; do
  if [ "$have_i386" = 0 ] && [ "$p" = wine32:i386 ]; then missing+=("$p"); continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
echo "bootstrap: installing ${missing[*]}" >&2
if [ "$have_i386" = 0 ]; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
