# Sourced by the entry scripts: they install packages and make network namespaces.
# Sets run_user: who the scripts build and start the receiver as (never root unless
# the checkout itself belongs to root, as in containers and test machines).
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo -E "$0" "$@"; fi
  echo "$0: run as root (packages are installed and a private network namespace is made)" >&2
  exit 1
fi
run_user=${SUDO_USER:-}
if [ -z "$run_user" ] || [ "$run_user" = root ]; then
  run_user=$(stat -c %U .)  # the entry scripts run from the checkout
fi
