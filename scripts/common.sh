# Shared by scripts/build, scripts/run and scripts/test (sourced, not run).
# The build folder is build/ at the top of the checkout.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
b="$top/build"
jobs=$(nproc 2>/dev/null || echo 8)

# Installs what is missing and configures the build; arguments go to CMake.
configure() {
  "$top/scripts/setup"
  cmake -S "$top" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Builds the given targets (none: everything); stops at the first error.
build() {
  if [ $# -gt 0 ]; then
    cmake --build "$b" -j "$jobs" --target "$@"
  else
    cmake --build "$b" -j "$jobs"
  fi
}

# Builds everything in build folder DIR (default: build/), going on past
# errors so that everything that can be built is; fails when anything did not
# build.
build_all_keep_going() {
  local dir=${1:-$b} gen keep=()
  gen=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
  case "$gen" in
    Ninja*) keep=(-- -k 0) ;;
    *Makefiles) keep=(-- -k) ;;
  esac
  cmake --build "$dir" -j "$jobs" "${keep[@]}"
}
