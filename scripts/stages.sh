# What the stages of the test command that build elsewhere share
# (scripts/platforms.sh, scripts/pd64.sh); sourced, with OMBREL_ROOT, CACHE,
# jobs and die() already set.

# build DIR [cmake arguments...]: configures and builds; the log is shown
# only when something fails.
build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! { cmake -S "$OMBREL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" &&
         cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    die "build of $dir failed"
  fi
  grep -E 'warning:' "$dir/build.log" >&2 || true
}

# in_root ROOT COMMAND...: runs COMMAND on this machine (not in the chroot)
# in a mount namespace of its own in which ROOT has /proc, /dev, /tmp, this
# checkout and the cache at their own paths; the mounts end with COMMAND.
# What goes into the chroot says so (`chroot ROOT ...`).
in_root() {
  local root=$1
  shift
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
