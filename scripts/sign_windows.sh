#!/usr/bin/env bash
# Signs Windows programs (korvane.exe, client.exe) in place with the publisher's
# Authenticode certificate, using Debian's osslsigncode: SHA-256, the certificate chain
# carried in the signature, and an RFC 3161 time stamp when a service is named (with one,
# the signature stays valid after the certificate expires).
#
#   scripts/sign_windows.sh --pkcs12 publisher.p12 [--password-file FILE] [options] FILE.exe...
#   scripts/sign_windows.sh --cert publisher.pem --key publisher.key [--chain ca.pem]
#                           [--password-file FILE] [options] FILE.exe...
# options: --timestamp URL (RFC 3161), --description TEXT (default "Korvane"), --url URL
#
# Sign before korvane-publish writes version.data: the record holds the signed files'
# sizes and hashes, and signing changes both (and the file's modification time).
set -euo pipefail

say() { echo "sign_windows: $*"; }
fail() { echo "sign_windows: $*" >&2; exit 1; }
usage() { sed -n '6,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

pkcs12="" cert="" key="" chain="" password_file="" timestamp="" description="Korvane" url=""
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pkcs12) pkcs12="$2"; shift 2 ;;
    --cert) cert="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --chain) chain="$2"; shift 2 ;;
    --password-file) password_file="$2"; shift 2 ;;
    --timestamp) timestamp="$2"; shift 2 ;;
    --description) description="$2"; shift 2 ;;
    --url) url="$2"; shift 2 ;;
    -h|--help) usage ;;
    --*) echo "sign_windows: unknown option $1" >&2; usage ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -gt 0 ] || usage
command -v osslsigncode >/dev/null || fail "osslsigncode missing: run scripts/setup.sh"

signer=()
if [ -n "$pkcs12" ]; then
  [ -z "$cert$key" ] || fail "give either --pkcs12 or --cert and --key, not both"
  [ -f "$pkcs12" ] || fail "no PKCS#12 file $pkcs12"
  signer=(-pkcs12 "$pkcs12")
elif [ -n "$cert" ] && [ -n "$key" ]; then
  [ -f "$cert" ] || fail "no certificate file $cert"
  [ -f "$key" ] || fail "no key file $key"
  signer=(-certs "$cert" -key "$key")
else
  fail "no signing certificate: --pkcs12 FILE, or --cert FILE and --key FILE"
fi
# The password comes from a file, never the command line, where ps would show it.
if [ -n "$password_file" ]; then
  [ -f "$password_file" ] || fail "no password file $password_file"
  signer+=(-readpass "$password_file")
fi
[ -z "$chain" ] || signer+=(-ac "$chain")
options=(-h sha256 -n "$description")
[ -z "$url" ] || options+=(-i "$url")
[ -z "$timestamp" ] || options+=(-ts "$timestamp")

for file in "${files[@]}"; do
  [ -f "$file" ] || fail "no file $file"
  signed="$file.signing"
  rm -f "$signed"
  # osslsigncode replaces a signature the file already has (no -nest).
  if ! osslsigncode sign "${signer[@]}" "${options[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    fail "signing $file failed"
  fi
  rm -f "$signed.log"
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  say "signed $file (SHA-256${timestamp:+, time-stamped by $timestamp}), $(stat -c %s "$file") bytes"
done
