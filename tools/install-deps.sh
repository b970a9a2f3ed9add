#!/bin/sh
# Makes sure the system packages a make target needs are there.
# Usage: tools/install-deps.sh GROUP...
#   (groups: build test postgres vignette fuzz bench docs valgrind)
#
# On Debian and Ubuntu (apt-get and dpkg-query present) it installs the
# missing packages. Elsewhere it cannot install anything: it looks for each
# requirement (commands on the PATH, pkg-config modules, headers, R
# packages), goes on when all seem present, and otherwise names what to
# install and stops.
set -e

packages_for() {
  case "$1" in
    build) echo "r-base-core r-base-dev g++ make pkg-config libsodium-dev libssl-dev libsimdjson-dev r-cran-jsonlite" ;;
    test)  echo "r-cran-testthat libgtest-dev r-cran-future r-cran-future.apply r-cran-progressr r-cran-dbi r-cran-rsqlite r-cran-withr" ;;
    postgres) echo "postgresql r-cran-rpostgresql r-cran-dbi" ;;
    fuzz)  echo "clang libclang-rt-14-dev" ;;
    bench) echo "libbenchmark-dev r-cran-bench r-cran-jsonlite r-cran-dbi r-cran-rsqlite" ;;
    vignette) echo "r-cran-knitr r-cran-markdown r-cran-dbi r-cran-rsqlite" ;;
    docs)  echo "r-cran-roxygen2 r-cran-knitr r-cran-markdown qpdf tidy pandoc devscripts" ;;
    valgrind) echo "valgrind" ;;
    *) echo "install-deps: unknown group $1" >&2; exit 2 ;;
  esac
}

# The same needs as checks, one per line: "kind|what|what to install".
# kind is cmd (a command), pc (a pkg-config module), hdr (a C++ header) or
# r (an R package).
checks_for() {
  case "$1" in
    build) cat <<'LIST'
cmd|R|R with its development files (Fedora: R-devel, Homebrew: r)
cmd|make|make
cmd|${CXX:-c++}|a C++17 compiler (g++ or clang++)
cmd|pkg-config|pkg-config (Fedora: pkgconf-pkg-config)
pc|libsodium|libsodium >= 1.0.18 with headers (Fedora: libsodium-devel, Homebrew: libsodium)
pc|libcrypto|OpenSSL 3 libcrypto with headers (Fedora: openssl-devel, Homebrew: openssl@3)
pc|simdjson|simdjson >= 3.0 with headers (Fedora: simdjson-devel, Homebrew: simdjson)
r|jsonlite|the R package jsonlite (install.packages("jsonlite"))
LIST
      ;;
    test) cat <<'LIST'
r|testthat|the R package testthat (install.packages("testthat"))
hdr|gtest/gtest.h|GoogleTest (Fedora: gtest-devel, Homebrew: googletest)
r|DBI|the R package DBI (install.packages("DBI"))
r|RSQLite|the R package RSQLite (install.packages("RSQLite"))
LIST
      ;;
    postgres) cat <<'LIST'
cmd|initdb|the PostgreSQL server, its bin directory on the PATH or in PG_BIN (Fedora: postgresql-server, Homebrew: postgresql)
r|RPostgreSQL|the R package RPostgreSQL (install.packages("RPostgreSQL"))
LIST
      ;;
    fuzz) cat <<'LIST'
cmd|clang++|clang with its libFuzzer runtime (Fedora: clang compiler-rt, Homebrew: llvm)
LIST
      ;;
    bench) cat <<'LIST'
hdr|benchmark/benchmark.h|Google Benchmark (Fedora: google-benchmark-devel, Homebrew: google-benchmark)
r|bench|the R package bench
r|jsonlite|the R package jsonlite
LIST
      ;;
    vignette) cat <<'LIST'
r|knitr|the R package knitr
r|markdown|the R package markdown
LIST
      ;;
    docs) cat <<'LIST'
r|roxygen2|the R package roxygen2
r|knitr|the R package knitr
r|markdown|the R package markdown
cmd|qpdf|qpdf
cmd|tidy|HTML Tidy (tidy-html5)
cmd|pandoc|pandoc
LIST
      ;;
    valgrind) cat <<'LIST'
cmd|valgrind|valgrind
LIST
      ;;
    *) echo "install-deps: unknown group $1" >&2; exit 2 ;;
  esac
}

seems_present() {
  kind=$1
  what=$2
  case "$kind" in
    cmd) eval "command -v $what" >/dev/null 2>&1 ;;
    pc) command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "$what" ;;
    hdr) printf '#include <%s>\n' "$what" | ${CXX:-c++} -std=c++17 -E -x c++ - >/dev/null 2>&1 ;;
    r) command -v Rscript >/dev/null 2>&1 &&
         Rscript -e "quit(status = !requireNamespace('$what', quietly = TRUE))" >/dev/null 2>&1 ;;
  esac
}

check_without_apt() {
  missing=""
  for group in "$@"; do
    checks_for "$group" > "${TMPDIR:-/tmp}/kq-seal-deps.$$"
    while IFS='|' read -r kind what install; do
      if ! seems_present "$kind" "$what"; then
        missing="$missing
  - $install"
      fi
    done < "${TMPDIR:-/tmp}/kq-seal-deps.$$"
    rm -f "${TMPDIR:-/tmp}/kq-seal-deps.$$"
  done
  if [ -z "$missing" ]; then
    echo "==> requirements seem present ($*; no apt-get here, nothing installed)"
    return 0
  fi
  echo "install-deps: no apt-get here, so nothing can be installed for you." >&2
  echo "Install these with your system's package manager, then run make again:$missing" >&2
  echo "(On Debian or Ubuntu the packages are: $wanted)" >&2
  return 1
}

wanted=""
for group in "$@"; do wanted="$wanted $(packages_for "$group")"; done

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  check_without_apt "$@"
  exit $?
fi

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
