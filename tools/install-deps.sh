#!/bin/sh
# Installs the Debian packages a make target needs, when they are missing.
# Usage: tools/install-deps.sh GROUP...   (groups: build test fuzz bench docs)
set -e

packages_for() {
  case "$1" in
    build) echo "r-base-core r-base-dev g++ make pkg-config libsodium-dev libssl-dev libsimdjson-dev" ;;
    test)  echo "r-cran-testthat libgtest-dev" ;;
    fuzz)  echo "clang libclang-rt-14-dev" ;;
    bench) echo "libbenchmark-dev r-cran-bench r-cran-jsonlite" ;;
    docs)  echo "r-cran-roxygen2 r-cran-knitr r-cran-markdown qpdf tidy pandoc devscripts" ;;
    valgrind) echo "valgrind" ;;
    *) echo "install-deps: unknown group $1" >&2; exit 2 ;;
  esac
}

wanted=""
for group in "$@"; do wanted="$wanted $(packages_for "$group")"; done

missing=""
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done

if [ -z "$missing" ]; then
  echo "==> system packages present ($*)"
  exit 0
fi

echo "==> installing missing packages:$missing"
SUDO=""
if [ "$(id -u)" != "0" ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: not root and no sudo; install these packages:$missing" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet.
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
echo "==> packages installed"
