#!/usr/bin/env bash
# Installs everything a fresh Debian machine needs to build, test and run Lensward
# (clang, its fuzzer runtime and symbolizer for `make fuzz`).
# Skips the apt step when every package is already installed, so a second run is quick.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config make
  libopencv-core-dev libopencv-imgproc-dev libopencv-objdetect-dev
  libopencv-imgcodecs-dev libopencv-videoio-dev libopencv-video-dev
  libpugixml-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ocl-icd-opencl-dev opencl-headers ocl-icd-libopencl1 pocl-opencl-icd clinfo
  binutils
  clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
