# Sourced by demo.sh and test.sh: installs what is missing (as root), then
# configures and builds into $OMBREL_BUILD_DIR (default build/, or
# build-sanitize/ when OMBREL_SANITIZE is set, e.g. address,undefined).
set -euo pipefail

OMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packages=(puredata-core puredata-dev cmake g++ make libgtest-dev valgrind)
# a script may ask for more before sourcing this one (demo.sh: sox)
packages+=(${extra_packages[@]+"${extra_packages[@]}"})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}" >&2
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing packages; run:  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

sanitize=${OMBREL_SANITIZE:-}
if [ -n "$sanitize" ]; then
  OMBREL_BUILD_DIR=${OMBREL_BUILD_DIR:-$OMBREL_ROOT/build-sanitize}
  build_type=RelWithDebInfo
else
  OMBREL_BUILD_DIR=${OMBREL_BUILD_DIR:-$OMBREL_ROOT/build}
  build_type=Release
fi
jobs=$(nproc 2>/dev/null || echo 2)

# A script started by one that has built this tree already (test.sh's
# stages) leaves it as it is: the other stages are using it.
if [ "${OMBREL_BUILT:-}" != "$OMBREL_BUILD_DIR" ]; then
  cmake -S "$OMBREL_ROOT" -B "$OMBREL_BUILD_DIR" -DCMAKE_BUILD_TYPE="$build_type" \
        -DOMBREL_SANITIZE="$sanitize" >/dev/null
  # The build's progress goes to a log; it is shown only when the build fails.
  build_log="$OMBREL_BUILD_DIR/build.log"
  if ! cmake --build "$OMBREL_BUILD_DIR" -j "$jobs" >"$build_log" 2>&1; then
    cat "$build_log" >&2
    echo "build failed" >&2
    exit 1
  fi
  grep -E 'warning:' "$build_log" >&2 || true
fi
