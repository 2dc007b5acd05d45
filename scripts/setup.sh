#!/usr/bin/env bash
# Installs the Debian packages this checkout needs:
#   setup.sh           building, running and testing (packages-runtime.txt + packages.txt)
#   setup.sh runtime   building and running the receiver only (packages-runtime.txt)
# Idempotent: asks apt only for what is missing, and updates the index once. No system
# service of what it installs is left enabled or running (the tests start nginx and the
# like themselves, in their own namespace).
set -euo pipefail
cd "$(dirname "$0")"
lists=(packages-runtime.txt)
[ "${1:-}" = runtime ] || lists+=(packages.txt)
mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Services of new packages are not started while they are installed ...
  blocker=/usr/sbin/policy-rc.d
  own_blocker=
  if [ ! -e "$blocker" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$blocker" && chmod 755 "$blocker" && own_blocker=1
  fi
  trap '[ -z "$own_blocker" ] || rm -f "$blocker"' EXIT
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # ... nor enabled at boot: the services the tests start themselves, when this run
  # installed them (a service someone enabled before is left alone).
  for p in "${missing[@]}"; do
    case $p in nginx|mosquitto) ;; *) continue ;; esac
    if command -v systemctl >/dev/null; then
      systemctl disable "$p.service" >/dev/null 2>&1 || true
      systemctl stop "$p.service" >/dev/null 2>&1 || true
    elif [ -x /usr/sbin/update-rc.d ]; then
      update-rc.d "$p" disable >/dev/null 2>&1 || true
    fi
  done
fi
