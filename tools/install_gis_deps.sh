#!/usr/bin/env bash
# Installs the Debian packages that the GIS and package tests need, only those missing:
# PostgreSQL with PostGIS (the round trip through a real server), GDAL's ogr2ogr (the GPX
# driver's cross-check), shapely (for Debian's python3), GNU parallel (a batch example of
# docs/use-with.md), man (rendering the man page) and dpkg-dev (dpkg-shlibdeps, which works out
# the .deb's library dependencies).
set -euo pipefail

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Package lists are needed to resolve anything; an image may come without them.
lists_fetched=no
update_lists() {
  if [ "$lists_fetched" = no ]; then
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
    lists_fetched=yes
  fi
}
if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  update_lists
fi

# PostGIS is built per server major version: take the one the `postgresql` package stands for.
pg_major=$(apt-cache depends postgresql 2>/dev/null |
  sed -n 's/^ *Depends: postgresql-\([0-9][0-9]*\)$/\1/p' | head -n 1)
if [ -z "$pg_major" ]; then
  update_lists
  pg_major=$(apt-cache depends postgresql 2>/dev/null |
    sed -n 's/^ *Depends: postgresql-\([0-9][0-9]*\)$/\1/p' | head -n 1)
fi
pg_major=${pg_major:-15}

needed=(postgresql "postgresql-$pg_major" "postgresql-$pg_major-postgis-3" gdal-bin python3
  python3-shapely parallel man-db dpkg-dev)
missing=()
for p in "${needed[@]}"; do
  installed "$p" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "install_gis_deps: all present (${needed[*]})"
  exit 0
fi

echo "install_gis_deps: installing ${missing[*]}"
install() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
    "${missing[@]}"
}
# Stale lists can name versions the mirror no longer has: fetch them again once and retry.
if ! install; then
  lists_fetched=no
  update_lists
  install
fi
