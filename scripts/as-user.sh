#!/usr/bin/env bash
# as-user.sh USER COMMAND...: runs COMMAND as USER, with that user's home and a runtime
# folder the user owns. The entry scripts keep root for apt-get and the network
# namespace only; what they build and start runs as the person who asked for it.
# USER root runs COMMAND unchanged and tells the receiver that root is meant.
set -euo pipefail
user=$1
shift
if [ "$(id -u)" -ne 0 ] || [ "$user" = root ]; then
  [ "$(id -u)" -ne 0 ] || export TAVORA_ALLOW_ROOT=1
  exec "$@"
fi
uid=$(id -u "$user")
gid=$(id -g "$user")
home=$(getent passwd "$user" | cut -d: -f6)
runtime=${XDG_RUNTIME_DIR:-}
if [ -z "$runtime" ] || [ "$(stat -c %u "$runtime" 2>/dev/null)" != "$uid" ]; then
  runtime=/run/user/$uid
  if [ ! -d "$runtime" ] || [ "$(stat -c %u "$runtime")" != "$uid" ]; then
    runtime=$(mktemp -d "/tmp/tavora-runtime-$uid.XXXXXX")
    chown "$uid:$gid" "$runtime"
    chmod 700 "$runtime"
  fi
fi
# root's X cookie file is not the user's to read; the user's own (in its home) is used.
if [ -n "${XAUTHORITY:-}" ] && ! setpriv --reuid="$uid" --regid="$gid" --init-groups test -r "$XAUTHORITY"; then
  unset XAUTHORITY
fi
unset TAVORA_ALLOW_ROOT SUDO_COMMAND SUDO_USER SUDO_UID SUDO_GID
exec setpriv --reuid="$uid" --regid="$gid" --init-groups \
  env HOME="$home" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="$runtime" "$@"
