#!/usr/bin/env bash
# The CMake package end to end: install the host build into a fresh prefix, put a stub where the
# win32 build installs it, build a small consumer project against it, and check what it wrote.
# Usage: package_consumer.sh SOURCE_DIR HOST_BUILD_DIR WORK_DIR
set -euo pipefail
source=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# The guide comes with the package, with what it points to and the licence.
for doc in README.md LICENSE docs/authoring.md docs/manifest.schema.json docs/examples/sample-product.json; do
  [ -f "$work/prefix/share/doc/Corvel/$doc" ] || { echo "the package lacks $doc"; exit 1; }
done

# The smallest PE32 i386 GUI program: what the win32 build installs, as far as corvel-pack looks.
mkdir -p "$work/prefix/share/corvel"
python3 - "$work/prefix/share/corvel/corvel-uninstall.exe" <<'PY'
import struct, sys
b = bytearray(0x200)
b[0:2] = b"MZ"; struct.pack_into("<I", b, 0x3C, 0x40)
b[0x40:0x44] = b"PE\0\0"
struct.pack_into("<HHIIIHH", b, 0x44, 0x14C, 1, 0, 0, 0, 224, 0x0102)
opt = 0x58
struct.pack_into("<H", b, opt, 0x10B); struct.pack_into("<H", b, opt + 68, 2); struct.pack_into("<I", b, opt + 92, 16)
sec = opt + 224
b[sec:sec + 5] = b".text"; struct.pack_into("<II", b, sec + 16, 0x200, 0x200)
open(sys.argv[1], "wb").write(bytes(b) + b"U" * 0x200)
PY

cp -r "$source/tests/tools/package_consumer" "$work/consumer"
cmake -S "$work/consumer" -B "$work/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
out="$work/consumer-build/out/uninst.exe"
"$work/prefix/bin/corvel-pack" inspect "$out" >"$work/inspect.txt"
grep -q 'productName "Consumer Product"' "$work/inspect.txt"
grep -qF '[0] "C:\\Program Files\\Consumer Product\\app.exe"' "$work/inspect.txt"

# A changed manifest writes the uninstaller again; one with a warning fails the build.
sed -i 's/Consumer Product"/Consumer Product 2"/' "$work/consumer/product.json"
cmake --build "$work/consumer-build" >/dev/null
"$work/prefix/bin/corvel-pack" inspect "$out" | grep -q 'productName "Consumer Product 2"'
sed -i 's/"${APP}\\\\app.exe"/"app.exe"/' "$work/consumer/product.json"
if cmake --build "$work/consumer-build" >"$work/warned.log" 2>&1; then
  echo "a manifest with a warning built"; exit 1
fi
grep -q 'warning: files\[0\]: "app.exe" is not a full path' "$work/warned.log"
echo "package consumer: built, rebuilt on change, refused on a warning"
