#!/usr/bin/env bash
# Installs the package made by package.sh, starts the installed receiver with its menu
# entry's command (in a private network namespace, under Xvfb), then purges the package
# and checks that none of its files stayed behind.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh
deb=$(ls -t build-pkg/tavoraserver_*.deb | head -1)
apt-get install -y -qq "./$deb"
files=$(dpkg -L tavoraserver | while read -r f; do [ -f "$f" ] && echo "$f"; done)
exec_cmd=$(sed -n 's/^Exec=//p' /usr/share/applications/com.tavora.TavoraServer.desktop)
echo "package-check: menu entry runs: $exec_cmd"
"$exec_cmd" --version
home=$(mktemp -d)
# Started by root here; the install test (tests/deploy) runs it as a normal user.
export TAVORA_ALLOW_ROOT=1
unshare -n sh -c '
  ip link set lo up
  d=:$(scripts/free-display.sh)
  Xvfb $d -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & x=$!
  export DISPLAY=$d HOME='"$home"' XDG_RUNTIME_DIR='"$home"' XDG_CONFIG_HOME='"$home"'/.config
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  '"$exec_cmd"' >'"$home"'/out.log 2>&1 & r=$!
  ok=1
  for _ in $(seq 200); do grep -q "App run over" '"$home"'/out.log && { ok=0; break; }; sleep 0.1; done
  kill $r $x; wait
  exit $ok' || { echo "package-check: the installed receiver did not start"; cat "$home/out.log"; exit 1; }
echo "package-check: the installed receiver started"
apt-get purge -y -qq tavoraserver
left=0
for f in $files; do [ -e "$f" ] && { echo "left behind: $f"; left=1; }; done
rm -rf "$home"
[ $left -eq 0 ] && echo "package-check: purged, no files left behind"
exit $left
