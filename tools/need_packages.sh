#!/usr/bin/env bash
# need_packages.sh [--no-recommends] PACKAGE...: installs, with apt-get, those of the Debian
# packages named that are not installed yet; does nothing when all are.
set -euo pipefail

options=()
if [ "${1:-}" = --no-recommends ]; then
  options+=(--no-install-recommends)
  shift
fi
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" = 0 ] || as_root=(sudo)
# Another install running on the machine (a second checkout's tests, say) holds dpkg's lock: wait
# for it rather than fail.
wait_for_lock=(-o DPkg::Lock::Timeout=900)
"${as_root[@]}" apt-get "${wait_for_lock[@]}" update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_for_lock[@]}" install -y -qq \
  "${options[@]}" "${missing[@]}"
