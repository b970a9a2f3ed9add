#!/bin/bash
# Runs the store tests (tests/testthat/test-store*.R) against a throwaway
# PostgreSQL server that this script starts itself: a new cluster in a
# temporary directory, listening on a free port of 127.0.0.1 only, with
# durability switched off (nothing in it outlives the run), stopped and
# removed on exit, whatever happens. Usage (from the package root, the
# package installed into LIB): tools/check-postgres.sh LIB COUNTS_FILE
#
# PostgreSQL refuses to run as root: as root, the server runs as the
# `postgres` user that Debian's package creates (or `nobody`).
set -eu
lib=$1
counts=$2

bin=${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "check-postgres: no PostgreSQL server found (set PG_BIN to its bin directory)" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/kq-seal-postgres.XXXXXX")
as_server=()
if [ "$(id -u)" = "0" ]; then
  user=postgres
  id "$user" >/dev/null 2>&1 || user=nobody
  chown "$user" "$dir"
  as_server=(runuser -u "$user" --)
fi

stop_server() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

echo "==> starting a throwaway PostgreSQL server ($bin) in $dir"
"${as_server[@]}" "$bin/initdb" -D "$dir/data" -A trust -U kq --no-sync -E UTF8 \
  > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log"; exit 1; }

# A free port: one that nothing answers on; a server that still finds it
# taken (another process got there first) is started again on another.
started=""
for attempt in 1 2 3 4 5; do
  port=$(( 20000 + RANDOM % 40000 ))
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
  if "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
       -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off \
           -c synchronous_commit=off -c full_page_writes=off" > /dev/null 2>&1; then
    started=yes
    break
  fi
done
if [ -z "$started" ]; then
  echo "check-postgres: the server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
echo "==> PostgreSQL listening on 127.0.0.1:$port; running the store tests against it"

KQ_SEAL_TEST_POSTGRES="127.0.0.1 $port kq" Rscript tools/run-r-tests.R "$lib" "$counts" '^store'
