#!/usr/bin/env bash
# Copyright (c) 2026, the kora developers.
# SPDX-License-Identifier: BSD-2-Clause-Patent
#
# OVMF built from Debian's edk2 source with KoraDxe in its DXE firmware
# volume, dispatched by its dependency expression (KoraPkg, as a platform
# adds it) beside the platform stand-in (KoraOvmfPkg), for kora vm
# --dispatched and CI.
#
#   scripts/ovmf-dispatched.sh build [--package DIR] [--jobs N]
#       builds BaseTools and the platform once; prints the cache folder
#   scripts/ovmf-dispatched.sh flash --data FILE --out DIR [--package DIR]
#                                    [--prims FILE] [--jobs N]
#       builds when needed, then makes the flash image with this driver,
#       primitive map and platform data file: DIR/OVMF_CODE.fd,
#       DIR/OVMF_VARS.fd and DIR/edk2-version (seconds once built)
#   scripts/ovmf-dispatched.sh key      the cache key of this tree's sources
#
#   --package  KoraPkg with the image (default build/firmware/edk2/KoraPkg,
#              the firmware preset's)
#   --prims    the driver's primitive map (default the firmware preset's)
#   --jobs     parallel compiles (default: the processors this process may use)
#
# The platform is OvmfPkgX64, DEBUG (an assertion hangs the machine, so its
# users always bound the run), derived by edk2/KoraOvmfPkg/make_platform.py.
# The compiled platform (about 175 MB) is cached outside the source tree in
# ${KORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kora}/ovmf-dispatched/, keyed by
# the edk2 source version and a hash of everything of this project that goes
# into the compiled modules (KoraOvmfPkg with the shared core, KoraPkg's
# files, vm/vm_format.h, this script); the driver image, its map and the data
# file go into the flash image only, which each flash makes anew. Callers
# wait for each other (flock); a new build removes the builds of other keys
# that no caller holds. Debian's edk2 source comes through
# scripts/edk2-source.sh (version pinned, cached); the build's own packages
# are installed when missing, by scripts/deps.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "ovmf-dispatched: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}
usage() {
  awk 'NR > 4 && /^#/ { sub(/^# ?/, ""); print; next } NR > 4 { exit }' "$0"
}

command=${1:-}
[[ -n $command ]] || {
  usage >&2
  exit 2
}
shift
case $command in
  build | flash | key) ;;
  -h | --help)
    usage
    exit 0
    ;;
  *) die "unknown command '$command' (try --help)" ;;
esac

package=$root/build/firmware/edk2/KoraPkg
prims=$root/build/firmware/firmware/KoraDxe.prims
data="" out=""
jobs=$(nproc)
while (($#)); do
  case $1 in
    --package | --prims | --data | --out | --jobs)
      [[ $# -ge 2 ]] || die "$1 needs a value"
      case $1 in
        --package) package=$2 ;;
        --prims) prims=$2 ;;
        --data) data=$2 ;;
        --out) out=$2 ;;
        --jobs) jobs=$2 ;;
      esac
      shift 2
      ;;
    *) die "unknown argument '$1' (try --help)" ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "--jobs takes a positive number, not '$jobs'"

# The project's files that the compiled modules are made from: the stand-in
# with what its links name (the shared core, the formats), the headers and
# GUIDs of KoraPkg. KoraPkg's module and FDF fragments go into the flash
# image, which each flash makes anew.
key_files() {
  (
    cd "$root"
    find -L edk2/KoraOvmfPkg -type f -print
    find edk2/KoraPkg/Include -type f -print
    echo edk2/KoraPkg/KoraPkg.dec
    echo scripts/ovmf-dispatched.sh
  ) | LC_ALL=C sort
}
source_key() {
  (cd "$root" && key_files | while read -r f; do
    echo "$f"
    sha256sum <"$f"
  done) | sha256sum | cut -c1-16
}

if [[ $command == key ]]; then
  source_key
  exit 0
fi

# kora runs this script as the leader of a process group of its own and
# ends the group on every way out, but a kora killed outright (SIGKILL)
# takes only this shell with it, by its parent-death signal: the build
# below it would run on for minutes. A watcher ends the group once this
# shell is gone; the script's own end ends the watcher first.
if [[ $(cut -d' ' -f5 /proc/$$/stat) == "$$" ]]; then
  shell=$$
  (
    while [[ -r /proc/$shell/stat && $(cut -d' ' -f3 /proc/$shell/stat) != Z ]]; do sleep 1; done
    kill -KILL -- "-$shell"
  ) </dev/null >/dev/null 2>&1 &
  watcher=$!
  trap 'kill "$watcher" 2>/dev/null || true' EXIT
fi

if [[ $command == flash ]]; then
  [[ -n $data && -n $out ]] || die "flash needs --data FILE and --out DIR"
  [[ -f $data ]] || die "the platform data file $data does not exist"
  [[ -f $prims ]] || die "the primitive map $prims does not exist (build the firmware preset)"
fi
for f in KoraPkg.dec KoraDxe/KoraDxe.inf KoraDxe/KoraDxe.efi KoraDxe/KoraDxe.depex; do
  [[ -f $package/$f ]] ||
    die "$package/$f is missing: give --package the KoraPkg the firmware preset builds (cmake --build --preset firmware)"
done

"$root/scripts/deps.sh" nasm acpica-tools uuid-dev python3 make gcc g++ >&2

edk2=$("$root/scripts/edk2-source.sh")
version=$("$root/scripts/edk2-source.sh" --version)
key=$(source_key)
base=${KORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kora}/ovmf-dispatched
cache=$base/$version-$key
ws=$cache/ws
platform=KoraOvmfPlatform
build_dir=$ws/Build/KoraOvmfX64/DEBUG_GCC5
mkdir -p "$base"
exec 9>"$base/$version-$key.lock"
if ! flock -n 9; then
  say "waiting for another run that builds or uses this platform ($cache)"
  flock 9
fi

# The platform's inputs that change with each flash.
place_run_files() {
  mkdir -p "$ws/KoraPkg" "$ws/$platform/Run"
  rm -rf "$ws/KoraPkg"
  cp -r "$package" "$ws/KoraPkg"
  cp "$prims" "$ws/$platform/Run/KoraDxe.prims"
  cp "$1" "$ws/$platform/Run/PLATFORM.BIN"
}

# The environment of BaseTools.
edk2_env() {
  export WORKSPACE=$ws
  export PACKAGES_PATH=$ws:$edk2
  export EDK_TOOLS_PATH=$cache/BaseTools
  export CONF_PATH=$cache/Conf
  export PYTHON_COMMAND=python3
  export PYTHONDONTWRITEBYTECODE=1
  mkdir -p "$CONF_PATH"
  set -- # edksetup.sh reads its caller's arguments
  set +u  # and reads variables it never set
  # shellcheck disable=SC1091
  . "$edk2/edksetup.sh" >/dev/null
  set -u
}

if [[ ! -f $cache/complete ]]; then
  rm -rf "$cache"
  mkdir -p "$ws"
  started=$SECONDS
  say "building BaseTools (edk2 $version) in $cache"
  cp -r "$edk2/BaseTools" "$cache/BaseTools"
  make -C "$cache/BaseTools" -j "$jobs" >"$cache/basetools.log" 2>&1 ||
    die "BaseTools did not build; see $cache/basetools.log"
  say "BaseTools built in $((SECONDS - started)) s"

  # The stand-in's sources as they are now, its links resolved.
  cp -rL "$root/edk2/KoraOvmfPkg" "$ws/KoraOvmfPkg"
  python3 "$root/edk2/KoraOvmfPkg/make_platform.py" "$edk2/OvmfPkg" "$ws/$platform" \
    "$platform/Run/PLATFORM.BIN" "$platform/Run/KoraDxe.prims"
  first_data=${data:-$ws/$platform/empty.bin}
  [[ -n $data ]] || : >"$first_data"
  place_run_files "$first_data"

  say "building the platform (OvmfPkgX64 with KoraDxe, DEBUG, $jobs jobs); the log is $cache/build.log"
  started=$SECONDS
  (
    edk2_env
    build -p "$platform/KoraOvmfX64.dsc" -a X64 -t GCC5 -b DEBUG -n "$jobs" -D FD_SIZE_4MB
  ) >"$cache/build.log" 2>&1 &
  builder=$!
  # A line every half minute while it builds: it takes minutes.
  while kill -0 "$builder" 2>/dev/null; do
    for _ in $(seq 30); do
      kill -0 "$builder" 2>/dev/null || break
      sleep 1
    done
    kill -0 "$builder" 2>/dev/null &&
      say "building: $(grep -c '^Building \.\.\. ' "$cache/build.log" || true) modules begun ($((SECONDS - started)) s)"
  done
  wait "$builder" || die "the platform did not build; see $cache/build.log"
  say "platform built in $((SECONDS - started)) s"
  # A flash image is made of the modules' images and dependency expressions:
  # their objects, libraries, debug files and maps (two thirds of the build)
  # go.
  find "$build_dir/X64" \( -name '*.obj' -o -name '*.o' -o -name '*.lib' -o -name '*.dll' -o -name '*.debug' \
    -o -name '*.map' -o -name '*.deps' \) -delete
  echo "$version $key" >"$cache/complete"

  # Builds of other sources or versions (about 450 MB each) go, unless a
  # caller is using one right now.
  for other in "$base"/*.lock; do
    [[ $other == "$base/$version-$key.lock" ]] && continue
    (
      exec 8>"$other"
      flock -n 8 || exit 0
      say "removing the build of other sources, ${other%.lock}"
      rm -rf "${other%.lock}" "$other"
    )
  done
fi

if [[ $command == build ]]; then
  echo "$cache"
  exit 0
fi

started=$SECONDS
place_run_files "$data"
(
  edk2_env
  GenFds -f "$ws/$platform/KoraOvmfX64.fdf" -p "$ws/$platform/KoraOvmfX64.dsc" -a X64 -b DEBUG -t GCC5 \
    -o "$build_dir" -D FD_SIZE_4MB -D WORKSPACE="$ws" # its DSC includes need WORKSPACE as a macro
) >"$cache/flash.log" 2>&1 || die "the flash image was not made; see $cache/flash.log"
mkdir -p "$out"
cp "$build_dir/FV/OVMF_CODE.fd" "$build_dir/FV/OVMF_VARS.fd" "$out/"
echo "$version" >"$out/edk2-version"
say "flash image made in $((SECONDS - started)) s: $out/OVMF_CODE.fd"
