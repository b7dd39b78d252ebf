#!/usr/bin/env bash
# Installs what is missing, builds and starts Velmar.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
velmar_install_deps
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmar-ccache}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmar
exec build/velmar "$@"
