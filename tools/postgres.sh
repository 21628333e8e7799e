#!/usr/bin/env bash
# postgres.sh [BUILD [PYTEST-ARGUMENTS...]]: the PostgreSQL extension's tests on a real server,
# then its benchmark at a small scale (with pytest arguments, such as -k cancel, those tests only). Installs PostgreSQL 15, its development files, PostGIS, PL/Python, gpxpy, ogr_fdw,
# psycopg2 and pytest; builds the extension in BUILD (default: build) when it is not there yet;
# installs it into a server installation of the run's own (see below: the system's directories
# are left alone, so that runs side by side, or a server of the system, never see one another's
# module); makes a cluster in a temporary directory owned by the postgres user, listening on a
# Unix socket there only (no TCP port); runs
# postgres/tests and bench/postgres at a small scale against it; stops it whatever happened, and
# fails when its log shows a backend that crashed. With GPXWKT_PG_BENCH=full, only the benchmark,
# at full scale (bench/postgres/run.py: half an hour or so on 2 cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=$(realpath -m "${1:-build}")
shift $(($# > 0 ? 1 : 0))
pg_major=15

bash tools/need_packages.sh "postgresql-$pg_major" "postgresql-server-dev-$pg_major" \
  "postgresql-$pg_major-postgis-3" "postgresql-plpython3-$pg_major" python3-gpxpy \
  "postgresql-$pg_major-ogr-fdw" python3-psycopg2 python3-pytest

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

bindir=/usr/lib/postgresql/$pg_major/bin
export GPXWKT_PG_CONFIG=$bindir/pg_config
[ -x "$GPXWKT_PG_CONFIG" ] || GPXWKT_PG_CONFIG=$(command -v pg_config)

if [ ! -f "$build/postgres/gpxwkt.so" ] || [ ! -x "$build/gpxwkt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DGPXWKT_WERROR=ON -DGPXWKT_POSTGRES=ON \
    -DGPXWKT_PG_CONFIG="$GPXWKT_PG_CONFIG" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target gpxwkt gpxwkt_postgres
fi
cmake --build "$build" -j "$(nproc)" --target gpxwkt gpxwkt_postgres >/dev/null
# The server runs as postgres (the package makes that user), in a directory of its own. Unix
# socket paths are limited to about 100 bytes: the directory is in /tmp.
owner=postgres
work=$(mktemp -d /tmp/gpxwkt-pg.XXXXXX)
chmod 755 "$work"
mkdir -m 1777 "$work/files"
as_root chown "$owner" "$work" "$work/files"
as_owner() {
  if [ "$(id -un)" = "$owner" ]; then "$@"; else as_root runuser -u "$owner" -- "$@"; fi
}
log=$work/server.log
started=no
finish() {
  status=$?
  if [ "$started" = yes ]; then
    as_owner "$bindir/pg_ctl" -D "$work/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
      as_owner "$bindir/pg_ctl" -D "$work/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  if [ -f "$log" ] && grep -E "terminated by signal|was terminated by exception" "$log"; then
    echo "postgres.sh: a backend crashed (server log above)" >&2
    status=1
  fi
  if [ "$status" != 0 ] && [ -f "$log" ]; then
    echo "== last lines of the server log" >&2
    tail -n 40 "$log" >&2
  fi
  as_root rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# The run's own installation: the server finds its share directory (the extensions' control and
# SQL files) and its pkglibdir (the modules) from where its executable lies, relative to the
# directories it was built for. So a copy of the executable under $work/install, at the same
# path as the system's, with those two directories beside it made of links to the system's files
# (PostGIS, PL/Python, ogr_fdw ...) and this build's extension installed into them
# (DESTDIR), is an installation that no other run shares. The copy, not a link: the server
# resolves links to find itself.
prefix=$work/install
sharedir=$("$GPXWKT_PG_CONFIG" --sharedir)
pkglibdir=$("$GPXWKT_PG_CONFIG" --pkglibdir)
mkdir -p "$prefix$bindir" "$prefix$pkglibdir" "$prefix$sharedir/extension"
cp "$bindir/postgres" "$prefix$bindir/postgres"
for f in "$pkglibdir"/* "$sharedir"/* "$sharedir"/extension/*; do
  [ "$f" = "$sharedir/extension" ] || ln -s "$f" "$prefix$f"
done
rm -f "$prefix$pkglibdir"/gpxwkt.so "$prefix$sharedir"/extension/gpxwkt*
DESTDIR=$prefix cmake --install "$build" --component postgres >/dev/null

as_owner "$bindir/initdb" -D "$work/data" -U postgres --auth=trust -E UTF8 --locale=C \
  --no-sync >/dev/null
printf 'local all all trust\n' | as_owner tee "$work/data/pg_hba.conf" >/dev/null
started=yes
as_owner "$bindir/pg_ctl" -D "$work/data" -l "$log" -p "$prefix$bindir/postgres" -w -t 60 start -o \
  "-c listen_addresses='' -c unix_socket_directories='$work' -p 5432 -c fsync=off \
   -c synchronous_commit=off -c full_page_writes=off -c log_min_error_statement=panic \
   -c max_worker_processes=8 -c max_parallel_workers=4" >/dev/null

# 5432 names the socket file in $work only: with listen_addresses empty no TCP port is opened.
export PGHOST=$work PGPORT=5432 PGUSER=postgres
export GPXWKT_BUILD=$build GPXWKT_SHARED=$source/../shared GPXWKT_SERVER_DIR=$work/files
if [ "${GPXWKT_PG_BENCH:-}" = full ]; then
  echo "== The extension's benchmark, full scale"
  /usr/bin/python3 bench/postgres/run.py
  exit 0
fi
echo "== The extension's tests"
/usr/bin/python3 -m pytest -q -p no:cacheprovider -s postgres/tests "$@"
[ $# = 0 ] || exit 0
echo "== The extension's benchmark, small scale"
/usr/bin/python3 bench/postgres/run.py --small
