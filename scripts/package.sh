#!/usr/bin/env bash
# Builds the Debian package build-pkg/tavoraserver_<version>_<arch>.deb from a release
# build of its own (optimised, stripped when packed, dependencies from dpkg-shlibdeps) and checks it with lintian.
# Install:  apt-get install ./build-pkg/tavoraserver_*.deb    Remove: apt-get purge tavoraserver
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh
scripts/setup.sh
if [ ! -f build-pkg/build.ninja ]; then
  cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORA_TESTS=OFF -DTAVORA_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr
fi
cmake --build build-pkg
(cd build-pkg && cpack -G DEB)
deb=$(ls -t build-pkg/tavoraserver_*.deb | head -1)
echo "package: $deb"
command -v lintian >/dev/null || apt-get install -y -qq --no-install-recommends lintian
lintian --fail-on error "$deb"
