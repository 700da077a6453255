#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing.
#
#   scripts/install-deps.sh run    what building and running the three programs needs (make run)
#   scripts/install-deps.sh test   that, and what the tests, the sanitized build, the fuzzers,
#                                  the benchmarks, scripts/screenshot.sh and the Windows build
#                                  (MinGW-w64 and Wine) add (make test, make windows); also
#                                  what it does without an argument
#
# Safe to run again: when everything is present it prints nothing and asks no registry.
set -euo pipefail

run_packages=(
  build-essential cmake make
  qt6-base-dev libgl-dev
  nlohmann-json3-dev scdoc
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  hyperfine time strace
  man-db desktop-file-utils bash-completion
  xvfb xauth twm x11-utils imagemagick
  g++-mingw-w64-x86-64-posix wine64 nsis zip
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
