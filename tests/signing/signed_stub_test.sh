#!/usr/bin/env bash
# A signed stub all the way: signed with a certificate made here, written by the Windows build of
# corvel-pack in one form, verified, run in the bed where it must remove exactly its product, and
# then written again with another product's information, which must verify too.
#
#   signed_stub_test.sh WINE_RUN BED_DIR PACK_EXE STUB FORM WORK_DIR [TAG]
#     WINE_RUN  the bed's wine-run.sh; BED_DIR its directory (the prefix is BED_DIR/prefix)
#     FORM      attribute or table
#     TAG       ends the case's name, which names its directory and key in the bed
set -euo pipefail
wine_run=$1 bed=${CORVEL_BED_DIR:-$2} pack=$3 stub=$4 form=$5 work=$6  # the version matrix points a run at another bed
name="SignedStub.$(basename "$stub" .exe).$form${7:+.$7}"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Corvel Test Signer" >/dev/null 2>&1 || fail "openssl cannot make the test certificate"
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Corvel Uninstaller" \
  -in "$stub" -out "$work/signed.exe" >"$work/sign.log" 2>&1 || { cat "$work/sign.log"; fail "osslsigncode sign"; }

# Verifies, and with a valid PE checksum (a mismatch is only a warning to osslsigncode).
verify() {
  local log=$work/verify.log
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$log" 2>&1 || { cat "$log"; fail "$1 does not verify"; }
  if grep -qiE 'MISMATCH|invalid PE checksum' "$log"; then cat "$log"; fail "$1: invalid PE checksum"; fi
}

win() { printf 'C:\\corvel-tests\\%s\\%s' "$name" "$1"; }
unix() { printf '%s/prefix/drive_c/corvel-tests/%s/%s' "$bed" "$name" "$1" | tr '\\' /; }
zpath() { printf 'Z:%s' "$1" | tr / '\\'; }
jstr() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g')"; }
key="HKCU\\Software\\CorvelTest\\$name"

manifest() {  # product, then the files it lists
  local product=$1 files="" f
  shift
  for f in "$@"; do files+="${files:+, }$(jstr "$(win "$f")")"; done
  printf '{"productName": %s, "files": [%s], "directories": [%s, %s], "registry": [{"key": %s}]}\n' \
    "$(jstr "Corvel $name $product")" "$files" "$(jstr "$(win 'app\sub')")" "$(jstr "$(win app)")" \
    "$(jstr "$key\\Product")"
}

write() {  # stub, manifest, output: corvel-pack.exe under Wine, its stderr kept
  "$wine_run" "$pack" write --uninstaller "$1" --manifest "$2" --output "$3" --signature "$form" \
    --inner-step 1 --inner-base 2 --outer-step 3 --outer-base 4 >"$work/write.out" 2>"$work/write.err" </dev/null ||
    { cat "$work/write.err"; fail "corvel-pack write"; }
  grep -q "stays signed.*--signature $form" "$work/write.err" || { cat "$work/write.err"; fail "write does not say the form"; }
}

rm -rf "$(unix '')"
mkdir -p "$(unix 'app/sub')"
manifest first 'app\a.txt' 'app\sub\b.txt' >"$work/first.json"
manifest second 'app\a.txt' 'app\other.txt' >"$work/second.json"
signed_win=$(zpath "$work/signed.exe")

write "$signed_win" "$(zpath "$work/first.json")" "$(win uninst.exe)"
verify "$(unix uninst.exe)"
"$wine_run" "$pack" inspect "$(win uninst.exe)" >"$work/inspect.out" 2>&1 </dev/null || { cat "$work/inspect.out"; fail inspect; }
case $form in
  attribute) where="payload: inside the signature" ;;
  table) where="payload: in the certificate table, after the signature" ;;
esac
grep -q "^signed: yes" "$work/inspect.out" && grep -q "^$where" "$work/inspect.out" ||
  { cat "$work/inspect.out"; fail "inspect does not say where the payload is"; }

# The product, a sentinel beside it and a sibling key that is not listed.
echo a >"$(unix 'app/a.txt')"
echo b >"$(unix 'app/sub/b.txt')"
echo keep >"$(unix 'keep.txt')"
"$wine_run" reg add "$key\\Product" /v Value /d 1 /f >/dev/null 2>&1 </dev/null
"$wine_run" reg add "$key\\Sibling" /f >/dev/null 2>&1 </dev/null

set +e
"$wine_run" "$(win uninst.exe)" /SILENT /NOREMOVE >/dev/null 2>&1 </dev/null
code=$?
set -e
[ "$code" = 1 ] || fail "the signed uninstaller ended with $code, not 1"
[ ! -e "$(unix app)" ] || fail "the product's files are still there: $(find "$(unix app)")"
[ "$(cat "$(unix keep.txt)")" = keep ] || fail "the file beside the product is gone"
! "$wine_run" reg query "$key\\Product" >/dev/null 2>&1 </dev/null || fail "the product's key is still there"
"$wine_run" reg query "$key\\Sibling" >/dev/null 2>&1 </dev/null || fail "the key beside the product's is gone"

# Another product's information onto the signed, packed file: the payload is replaced, the
# signature kept, and the result is byte for byte what the clean signed stub would have given.
write "$(win uninst.exe)" "$(zpath "$work/second.json")" "$(win again.exe)"
verify "$(unix again.exe)"
write "$signed_win" "$(zpath "$work/second.json")" "$(win fresh.exe)"
cmp -s "$(unix again.exe)" "$(unix fresh.exe)" || fail "a replaced payload differs from a fresh one"
"$wine_run" "$pack" inspect "$(win again.exe)" >"$work/inspect.out" 2>&1 </dev/null
grep -q "Corvel $name second" "$work/inspect.out" && grep -q 'other\.txt' "$work/inspect.out" &&
  ! grep -q 'b\.txt' "$work/inspect.out" ||
  { cat "$work/inspect.out"; fail "the replaced payload is not the second product's"; }
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 </dev/null || true
echo "ok: $name"
