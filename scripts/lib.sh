# Sourced by the stage scripts (platforms.sh, hosts.sh): the download cache,
# apt, the Pd hosts of other releases and architectures, chroots, builds.
#
# Functions that hand back a value (a path, a mirror) print it, and nothing
# else, on standard output: `dir=$(unpack_pd i386)`.  Their progress goes to
# standard error.  Each entry of the cache ($OMBREL_CACHE, default
# /var/cache/ombrel) is made under a name of its own with ".new" appended and
# renamed when complete, so an entry is either whole or absent; an entry is
# made by one process at a time (a lock file per entry), and entries do not
# wait for one another.
set -euo pipefail
# a failure inside $(...) fails the function that runs there
shopt -s inherit_errexit

OMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${OMBREL_CACHE:-/var/cache/ombrel}
export OMBREL_ROOT CACHE
jobs=$(nproc 2>/dev/null || echo 2)
stage=${stage:-$(basename "$0" .sh)}

say() { echo "== $stage: $* =="; }
die() { echo "$stage: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] ||
  die "needs root (apt-get, dpkg --add-architecture, chroot); OMBREL_PLATFORMS=none ./scripts/test.sh leaves this stage out"
mkdir -p "$CACHE"

# with_lock NAME COMMAND...: runs COMMAND while holding $CACHE/.NAME.lock.
with_lock() {
  local name=$1 fd status=0
  shift
  exec {fd}>"$CACHE/.$name.lock"
  flock "$fd"
  "$@" || status=$?
  exec {fd}>&-
  return $status
}

# cache_entry NAME FILE MAKER [ARGS...]: the path of $CACHE/NAME, made first
# (`MAKER ARGS... $CACHE/NAME.new`, then renamed) unless NAME/FILE exists.
cache_entry() {
  local name=$1 file=$2
  shift 2
  [ -e "$CACHE/$name/$file" ] || with_lock "$name" make_entry "$name" "$file" "$@" >&2
  echo "$CACHE/$name"
}
make_entry() {
  local name=$1 file=$2 dir="$CACHE/$1"
  shift 2
  [ -e "$dir/$file" ] && return
  rm -rf "$dir" "$dir.new"
  mkdir -p "$dir.new"
  "$@" "$dir.new" || { rm -rf "$dir.new"; die "could not make $dir"; }
  [ -e "$dir.new/$file" ] || die "$dir.new has no $file"
  mv "$dir.new" "$dir"
}

# apt COMMAND...: apt-get, quiet, one at a time.  A command that fails (on a
# new machine the package lists may never have been fetched, or be older
# than the mirror) is tried again once after `apt-get update`.
# apt_retry ARRAY ARGS...: the apt-get command in the array ARRAY with ARGS.
apt=(apt-get -o DPkg::Lock::Timeout=600 -o APT::Sandbox::User=root -qq)
apt_retry() {
  local -n command=$1
  shift
  DEBIAN_FRONTEND=noninteractive "${command[@]}" "$@" >/dev/null 2>&1 ||
    { "${command[@]}" update >/dev/null && DEBIAN_FRONTEND=noninteractive "${command[@]}" "$@" >/dev/null; }
}
apt_get() { with_lock apt apt_retry apt "$@"; }

# apt_install PACKAGE[:ARCH]...: installs those not installed yet.
apt_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "installing: ${missing[*]}" >&2
  apt_get install -y --no-install-recommends "${missing[@]}" ||
    die "apt-get install ${missing[*]} failed"
}

# add_arch ARCH: dpkg takes packages of ARCH too (one stage at a time: each
# rewrites dpkg's list of architectures).
add_arch() {
  dpkg --print-foreign-architectures | grep -qx "$1" || with_lock apt dpkg --add-architecture "$1"
}

# The Debian mirror this machine uses (deb822 or one-line sources), and its
# release.
mirror() {
  local m
  m=$(grep -hsE '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' |
      grep -E '/debian/?$' | head -1 || true)
  [ -n "$m" ] || m=$(grep -hsE '^deb ' /etc/apt/sources.list | awk '{print $2}' |
                     grep -E '/debian/?$' | head -1 || true)
  echo "${m:-http://deb.debian.org/debian}"
}
release() { (. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}"); }

# pd_entry NAME COMMAND...: Debian's puredata-core, fetched by COMMAND (run
# in the new entry) and unpacked into $CACHE/NAME; prints its pd binary.
pd_entry() {
  local dir
  dir=$(cache_entry "$1" usr/lib/puredata/bin/pd fetch_pd "${@:2}")
  echo "$dir/usr/lib/puredata/bin/pd"
}
fetch_pd() {
  local into=${!#}
  (cd "$into" && "${@:1:$#-1}") || return 1
  dpkg -x "$into"/puredata-core_*.deb "$into" && rm "$into"/*.deb
}

# unpack_pd ARCH: this release's puredata-core of another architecture,
# unpacked (it cannot be installed beside the host's own Pd); prints its pd.
unpack_pd() { pd_entry "pd-$1" apt_get download "puredata-core:$1"; }

# suite_apt SUITE TYPE ARGS...: apt-get on the Debian suite SUITE (amd64
# only; TYPE deb for packages, deb-src for sources), with a sources file,
# package lists and archive cache of its own in $CACHE/apt-SUITE-TYPE:
# nothing of this machine's apt state is read or changed.  The suite's
# Release file is checked against this machine's Debian keyring
# (debian-archive-keyring of Debian 12 holds Debian 13's keys).
suite_apt() {
  local suite=$1 type=$2 dir="$CACHE/apt-$1-$2"
  shift 2
  mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/parts" "$dir/preferences.d"
  echo "$type [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror) $suite main" \
    >"$dir/sources.list"
  local suite_apt_get=(apt-get -qq -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/parts"
             -o Dir::Etc::PreferencesParts="$dir/preferences.d" -o Dir::State::Lists="$dir/lists"
             -o Dir::Cache="$dir" -o Dir::Cache::Archives="$dir/archives" -o APT::Architectures=amd64
             -o APT::Architecture=amd64 -o APT::Sandbox::User=root)
  with_lock "apt-$suite-$type" apt_retry suite_apt_get "$@"
}

# suite_pd SUITE: Debian SUITE's puredata-core, unpacked; prints its pd.
# (Debian 13's runs on Debian 12 as it is: it needs only libc, libasound,
# libjack and libportaudio, which the host's own Pd has brought.)
suite_pd() { pd_entry "pd-$1" suite_apt "$1" deb download puredata-core; }

# debian_root NAME ARCH SUITE PACKAGES: a minbase Debian root in $CACHE/NAME
# with PACKAGES installed (a blank-separated list); prints its path.
debian_root() {
  cache_entry "$1" "etc/ombrel-root" make_root "$2" "$3" "$4"
}
make_root() {
  local arch=$1 suite=$2 packages=$3 into=$4 log="$4.log"
  apt_install debootstrap
  debootstrap --variant=minbase --arch="$arch" "$suite" "$into" "$(mirror)" >"$log" 2>&1 ||
    { tail -20 "$log"; echo "debootstrap $suite ($arch) failed" >&2; return 1; }
  # (a suite whose Release file says "valid until" a day before this
  # machine's clock, as a mirror snapshot's does, is taken all the same)
  in_root "$into" chroot "$into" sh -c "apt-get -qq -o Acquire::Check-Valid-Until=false update &&
    DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends $packages" >>"$log" 2>&1 ||
    { tail -20 "$log"; echo "$packages do not install in the $suite root" >&2; return 1; }
  # the mark of a whole root; the log stays beside it
  echo "$suite $arch: $packages" >"$into/etc/ombrel-root"
  mv "$log" "$into/ombrel-root.log"
}

# unstable_root: Debian unstable (amd64), with Debian's Pd (puredata-core,
# puredata64-core, puredata-dev) and the user nobody of the file-permission
# cases; prints its path.  Commands run in it through in_root ... chroot.
unstable_root() {
  debian_root unstable-root amd64 unstable "puredata-core puredata64-core puredata-dev"
}

# root_pd_command ROOT PD FILE: writes FILE, a host command for the tests
# that starts ROOT's /usr/lib/puredata/bin/PD (pd, pd64) in the caller's
# folder (the same path inside the root, as in_root mounts it).  With
# OMBREL_PD_USER=user:group it runs as that user with no other groups: only
# root may chroot, so the switch is made inside, once the chroot is done.
root_pd_command() {
  cat >"$3" <<EOS
#!/bin/sh
# written by scripts/$stage.sh: $2 of $(printf %q "$1")
user=""
[ -n "\${OMBREL_PD_USER:-}" ] &&
  user="setpriv --reuid=\${OMBREL_PD_USER%%:*} --regid=\${OMBREL_PD_USER#*:} --clear-groups --"
exec chroot $(printf %q "$1") /bin/sh -c 'cd "\$1" && shift && exec "\$@"' sh "\$PWD" \$user /usr/lib/puredata/bin/$2 "\$@"
EOS
  chmod +x "$3"
}

# in_root ROOT COMMAND...: runs COMMAND on this machine (not in the chroot)
# in a mount namespace of its own in which ROOT has /proc, /dev, /tmp, this
# checkout and the cache at their own paths; the mounts end with COMMAND.
# What goes into the chroot says so (`chroot ROOT ...`).
in_root() {
  local root=$1
  shift
  # (the namespace's mounts are made private from /, which must be a mount
  # point: it is on a machine, not always in a bare chroot)
  mountpoint -q / || die "/ is not a mount point (a chroot? mount --bind it onto itself first)"
  unshare -m --propagation private bash -euc '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    for d in "${TMPDIR:-/tmp}" "$OMBREL_ROOT" "$CACHE"; do
      mkdir -p "$root$d"
      mount --bind "$d" "$root$d"
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    exec "$@"
  ' in_root "$root" "$@"
}

# build DIR [cmake arguments...]: configures and builds; the log is shown
# only when something fails.  build_test_programs DIR ...: the test programs
# alone, for a build that tests another build's objects (-DOMBREL_TEST_OBJECTS).
build() { build_targets all "$@"; }
build_test_programs() { build_targets ombrel_test_programs "$@"; }
build_targets() {
  local target=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  if ! { cmake -S "$OMBREL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "$dir" -j "$jobs" --target "$target"; } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    die "build of $dir failed"
  fi
  grep -E 'warning:' "$dir/build.log" >&2 || true
}

run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" || die "tests failed in $dir"
}
