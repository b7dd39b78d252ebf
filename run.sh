#!/usr/bin/env bash
# Installs what is missing, builds and starts Velmar.
#   ./run.sh          the program
#   ./run.sh --demo   the program with the simulated phone, both in private network namespaces
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velmar_install_deps
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmar-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = "--demo" ]; then
  shift
  cmake --build build -j "$(nproc)" --target velmar phonesim
  exec scripts/demo.sh build "$@"
fi
cmake --build build -j "$(nproc)" --target velmar
exec build/velmar "$@"
