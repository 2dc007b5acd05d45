#!/usr/bin/env bash
# Publishes an installer for the updater: writes INSTALLER.manifest (its SHA-256,
# the version code and its file name) and INSTALLER.manifest.sig, a detached signature
# of the manifest with the release key (Ed25519, or RSA signed as PSS over SHA-256).
# Upload all three side by side; the update service's app_url names the installer.
#   scripts/sign-update.sh INSTALLER VERSION_CODE PRIVATE_KEY.pem
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 INSTALLER VERSION_CODE PRIVATE_KEY.pem" >&2
  exit 2
fi
installer=$1 code=$2 key=$3
[[ $code =~ ^[1-9][0-9]*$ ]] || { echo "version code must be a positive number: $code" >&2; exit 2; }
name=$(basename -- "$installer")
[[ $name != *$'\n'* ]] || { echo "file name with a line break" >&2; exit 2; }
sha=$(sha256sum -- "$installer" | cut -d' ' -f1)
manifest=$installer.manifest
printf 'sha256=%s\nversion_code=%s\nfile=%s\n' "$sha" "$code" "$name" > "$manifest"
if openssl pkey -in "$key" -noout -text 2>/dev/null | head -1 | grep -qi ed25519; then
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" -out "$manifest.sig"
else
  openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1 \
    -sign "$key" -out "$manifest.sig" "$manifest"
fi
echo "$manifest"
echo "$manifest.sig"
