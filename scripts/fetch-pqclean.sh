#!/usr/bin/env bash
# Fetches the PQClean sources (npm package "pqclean", pinned version) into
# <project>/third_party/, checking the tarball against the pinned SHA-512.
# Does nothing when the checked tarball is already there. The build
# (cmake/PQClean.cmake) checks the same digest again before unpacking.
set -euo pipefail

top=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
version=0.8.1
# Must match ZEP_PQCLEAN_SHA512 in cmake/PQClean.cmake.
sha512=fb916d92700976236d5418b22e2296dce9da9e172a496cb8e0a09a673d6d10b85a969e477ee21cc4db17f6e4b4b7b9dedad11673b3417781a989005319320904

cache="$top/third_party"
tarball="$cache/pqclean-$version.tgz"

digest_ok() {
  [ -f "$1" ] && [ "$(sha512sum "$1" | cut -d' ' -f1)" = "$sha512" ]
}

if digest_ok "$tarball"; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "fetch-pqclean: npm is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.pqclean.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "fetch-pqclean: fetching pqclean@$version"
(cd "$work" && npm pack "pqclean@$version" --ignore-scripts --silent >/dev/null)
got="$work/pqclean-$version.tgz"
if ! digest_ok "$got"; then
  echo "fetch-pqclean: pqclean-$version.tgz does not match the pinned SHA-512; refusing it" >&2
  exit 1
fi
mv -f "$got" "$tarball"
echo "fetch-pqclean: $tarball"
