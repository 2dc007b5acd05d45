# Sourced by the entry scripts: they install packages and make network namespaces.
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo -E "$0" "$@"; fi
  echo "$0: run as root (packages are installed and a private network namespace is made)" >&2
  exit 1
fi
