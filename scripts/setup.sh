#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: packages that are
# already installed are left alone, and apt is not touched at all when nothing is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$here/debian-packages.txt" | grep -v '^$' | awk '{print $1}')

# A package counts as present when an installed package provides it, as another vendor's
# nodejs provides npm.
provided=$(dpkg-query -W -f='${db:Status-Status} ${Provides}\n' 2>/dev/null |
  awk '$1 == "installed" { $1 = ""; print }' | tr ',' '\n' | sed -e 's/(.*)//' -e 's/ //g')
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' &&
    ! grep -qx -- "$pkg" <<<"$provided"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages of the MCP client test (tests/mcp-client/) and of the conformance test
# (tests/conformance/: the suite and the Node 22 binary it runs on), each pinned by its
# package-lock.json; installed again only when that lockfile has changed since the last install.
for dir in mcp-client conformance; do
  folder="$here/../tests/$dir"
  stamp="$folder/node_modules/.installed-package-lock.json"
  if ! cmp -s "$folder/package-lock.json" "$stamp"; then
    echo "setup: npm ci in tests/$dir"
    (cd "$folder" && npm ci --no-audit --no-fund)
    cp "$folder/package-lock.json" "$stamp"
  fi
done
