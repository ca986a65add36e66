#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
#
# Fetches Debian's edk2 source package (one pinned version, Debian's patches
# applied) into a cache outside the source tree and prints the path of the
# unpacked tree on standard output; everything else goes to standard error.
#
#   tree=$(scripts/edk2-source.sh)      # e.g. ~/.cache/kora/edk2/2022.11-6+deb12u2/edk2-2022.11
#   scripts/edk2-source.sh --version    # the pinned version, for keying caches built from the tree
#
# Cache: ${KORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kora}/edk2/VERSION/. A
# second run finds the tree there and touches neither apt nor the network.
# Concurrent runs wait for each other (flock), so ctest -j may call it from
# several tests. The tree is shared by every caller: a build may add its
# output to it but must leave its sources as they are.
#
# On a first run it installs dpkg-dev if missing and, when apt offers no
# source of edk2, adds a deb-src entry for the archive the machine's deb
# entries name (the release's suites only), then runs apt-get update; with
# sudo when not root. An existing deb-src entry for the release is used as it
# is, never duplicated. Apt's own configuration is honoured throughout, so
# APT_CONFIG can point it to another set of source lists.
#
# The version is pinned, and so is the checksum of its .dsc: when the archive
# no longer offers exactly this source, the script fails and says what it
# offers instead. Moving to another version means changing both lines below
# and checking what depends on the tree (the conformance test, the OVMF build).
set -euo pipefail

EDK2_VERSION=2022.11-6+deb12u2
EDK2_DSC_SHA256=3129d783c9017f738af4453c9f94a2fdfba2ee91cf409c0c3623b31377e76cc6
upstream=${EDK2_VERSION%%-*}

say() { echo "edk2-source: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}

case "${1:-}" in
  --version)
    echo "$EDK2_VERSION"
    exit 0
    ;;
  -h | --help)
    awk 'NR > 4 && /^#/ { sub(/^# ?/, ""); print; next } NR > 4 { exit }' "$0"
    exit 0
    ;;
  "") ;;
  *) die "unknown argument '$1' (try --help)" ;;
esac

[[ -n ${KORA_CACHE:-}${XDG_CACHE_HOME:-}${HOME:-} ]] || die "neither KORA_CACHE, XDG_CACHE_HOME nor HOME is set: no place for the cache"
cache=${KORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kora}/edk2/$EDK2_VERSION
tree=$cache/edk2-$upstream
stamp=$cache/complete

if [[ -f $stamp && -d $tree ]]; then
  echo "$tree"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [[ -f $stamp && -d $tree ]]; then
  echo "$tree"
  exit 0
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo

apt_updated=""
apt_update() {
  [[ -n $apt_updated ]] && return 0
  say "apt-get update"
  $sudo apt-get update -qq >&2
  apt_updated=1
}

command -v dpkg-source >/dev/null || "$(dirname "$0")/deps.sh" dpkg-dev >&2

source_versions() {
  apt-cache showsrc --only-source edk2 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u
}

# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || die "/etc/os-release names no release (VERSION_CODENAME)"

sourcelist="" sourceparts=""
eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
list_files() {
  [[ -f $sourcelist ]] && echo "$sourcelist"
  for f in "$sourceparts"*.list "$sourceparts"*.sources; do
    [[ -f $f ]] && echo "$f"
  done
  return 0
}

# Prints the deb entries of the release, turned into deb-src entries, in the
# format of the file they come from (one-line or deb822); with
# WANT=deb-src, the deb-src entries already there, unchanged.
release_entries() { # WANT FILE
  local deb822=0
  [[ $2 == *.sources ]] && deb822=1
  awk -v want="$1" -v codename="$codename" -v deb822="$deb822" '
    function release_suite(s) { return s == codename || index(s, codename "-") == 1 }
    function flush(   n, t, s, i, has, keep) {
      if (para != "" && enabled) {
        n = split(types, t, /[ \t]+/)
        for (i = 1; i <= n; i++) if (t[i] == want) has = 1
        n = split(suites, s, /[ \t]+/)
        for (i = 1; i <= n; i++) if (release_suite(s[i])) keep = 1
        if (has && keep) printf "Types: deb-src\n%s\n", para
      }
      para = ""; types = ""; suites = ""; enabled = 1
    }
    BEGIN { enabled = 1 }
    deb822 && /^[ \t]*#/ { next }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 && /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types); next }
    deb822 && /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
    deb822 && /^Enabled:[ \t]*[Nn]o/ { enabled = 0 }
    deb822 { para = para $0 "\n"; next }
    {
      line = $0; sub(/#.*/, "", line); sub(/^[ \t]+/, "", line)
      n = split(line, w, /[ \t]+/)
      if (n < 3 || w[1] != want) next
      i = 2                      # the URI, after any [options]
      if (w[i] ~ /^\[/) { while (i < n && w[i] !~ /\]$/) i++; i++ }
      if (!release_suite(w[i + 1])) next
      if (want == "deb") sub(/^deb/, "deb-src", line)
      print line
    }
    END { if (deb822) flush() }
  ' "$2"
}

add_deb_src() {
  local f have="" entries822="" entries_one=""
  while read -r f; do
    [[ -n $(release_entries deb-src "$f") ]] && have=$f
  done < <(list_files)
  if [[ -n $have ]]; then
    say "the deb-src entries of $codename in $have are used as they are"
    return 0
  fi
  while read -r f; do
    if [[ $f == *.sources ]]; then
      entries822+=$(release_entries deb "$f")$'\n'
    else
      entries_one+=$(release_entries deb "$f")$'\n'
    fi
  done < <(list_files)
  [[ -n ${entries822//$'\n'/}${entries_one//$'\n'/} ]] ||
    die "no deb entry of $codename in $sourcelist or $sourceparts: cannot tell which archive to fetch the edk2 source from"
  if [[ -n ${entries822//$'\n'/} ]]; then
    say "adding the deb-src entries of $codename to ${sourceparts}kora-deb-src.sources"
    printf '# Added by kora scripts/edk2-source.sh: the source of the edk2 package.\n%s' \
      "$entries822" | $sudo tee "${sourceparts}kora-deb-src.sources" >/dev/null
  fi
  if [[ -n ${entries_one//$'\n'/} ]]; then
    say "adding the deb-src entries of $codename to ${sourceparts}kora-deb-src.list"
    printf '# Added by kora scripts/edk2-source.sh: the source of the edk2 package.\n%s' \
      "$entries_one" | $sudo tee "${sourceparts}kora-deb-src.list" >/dev/null
  fi
}

if ! source_versions | grep -qxF "$EDK2_VERSION"; then
  add_deb_src
  apt_update
  offered=$(source_versions | paste -sd ' ')
  source_versions | grep -qxF "$EDK2_VERSION" ||
    die "apt offers edk2 source ${offered:-in no version}, not $EDK2_VERSION, the version this project is checked against; change EDK2_VERSION and EDK2_DSC_SHA256 in $0 only after checking the new one"
fi

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "fetching and unpacking edk2 $EDK2_VERSION into $cache"
sandbox=()
[[ $(id -u) -ne 0 ]] || sandbox=(-o APT::Sandbox::User=root) # _apt cannot write the private work folder
(cd "$work" && apt-get source -qq "${sandbox[@]}" --only-source "edk2=$EDK2_VERSION" >&2) ||
  die "apt-get source edk2=$EDK2_VERSION failed"

dsc=$work/edk2_${EDK2_VERSION#*:}.dsc
[[ -f $dsc ]] || die "apt-get source left no $(basename "$dsc")"
sum=$(sha256sum "$dsc" | cut -d' ' -f1)
[[ $sum == "$EDK2_DSC_SHA256" ]] ||
  die "$(basename "$dsc") has SHA-256 $sum, not $EDK2_DSC_SHA256: the archive's edk2 $EDK2_VERSION is not the one this project is checked against"
unpacked_version=$(dpkg-parsechangelog -l "$work/edk2-$upstream/debian/changelog" -S Version)
[[ $unpacked_version == "$EDK2_VERSION" ]] ||
  die "the unpacked tree is edk2 $unpacked_version, not $EDK2_VERSION"

rm -rf "$tree"
mv "$work/edk2-$upstream" "$tree"
echo "$EDK2_VERSION" >"$stamp"
say "edk2 $EDK2_VERSION in $tree"
echo "$tree"
