#!/usr/bin/env bash
# Installs what is missing, builds, and starts the receiver.
#   run.sh          isolated: a private network namespace with only loopback up, so the
#                   presence broadcast and every connection stay on this machine (safe anywhere)
#   run.sh --demo   isolated, plus a demo sender that mirrors a moving test picture with a tone
#   run.sh --lan    on this machine's real network, for a meeting-room PC (never in tests)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=isolated
for arg in "$@"; do
  case $arg in
    --lan) mode=lan ;;
    --demo) mode=demo ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done
source scripts/as-root.sh
scripts/setup.sh runtime
if [ "$run_user" = root ]; then
  echo "run: this checkout belongs to root, so the receiver runs as root (TAVORA_ALLOW_ROOT=1)"
elif [ -d build ] && [ "$(stat -c %U build)" != "$run_user" ]; then
  echo "run: build/ belongs to $(stat -c %U build); giving it to $run_user, who builds and runs the receiver"
  chown -R "$run_user:" build
fi
as_user() { scripts/as-user.sh "$run_user" "$@"; }
as_user scripts/build.sh --runtime
if [ -z "${DISPLAY:-}" ]; then
  display=:$(scripts/free-display.sh)
  echo "run: no DISPLAY set, starting the receiver under a virtual display (Xvfb $display)"
  as_user Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
case $mode in
  lan)
    echo "run: serving the real network (senders on this LAN can find and use the receiver)"
    exec scripts/as-user.sh "$run_user" "$PWD/build/bin/TavoraServer" ;;
  isolated)
    # The namespace is made as root; inside it the receiver runs as the user.
    exec unshare -n sh -c 'ip link set lo up; exec "$@"' sh \
      scripts/as-user.sh "$run_user" "$PWD/build/bin/TavoraServer" ;;
  demo)
    exec unshare -n sh -c 'ip link set lo up; exec "$@"' sh \
      scripts/as-user.sh "$run_user" scripts/demo-inside.sh ;;
esac
