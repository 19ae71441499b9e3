#!/usr/bin/env bash
# Static MinGW-w64 builds of libpng and libjpeg-turbo for the Windows module, from the Debian bookworm
# source packages. The distribution's JUCE decodes images with the system libraries, and Debian ships
# no MinGW build of these two.
#
#   build_image_libs.sh WORK_DIR INSTALL_PREFIX TOOLCHAIN_FILE
#
# The sources are fetched with apt-get through a private source list, state and cache folder inside
# WORK_DIR, so the machine's own apt configuration is neither read for sources nor changed. Everything
# stays in WORK_DIR; a finished install is recorded by a stamp file and not redone.
set -euo pipefail

work=$(realpath -m "$1")
prefix=$(realpath -m "$2")
toolchain=$(realpath "$3")
packages=(libpng1.6 libjpeg-turbo)
stamp="$prefix/.image-libs-done"

if [[ -f "$stamp" ]]; then
    exit 0
fi

mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources.list.d" "$work/src"
cat > "$work/apt/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST

apt_options=(
    -o "Dir::State=$work/apt"
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Etc::SourceList=$work/apt/sources.list"
    -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
    -o "Dir::Cache=$work/apt/cache"
    -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1"
)

cd "$work/src"
if ! ls ./*.dsc > /dev/null 2>&1; then
    apt-get "${apt_options[@]}" -q update
    apt-get "${apt_options[@]}" -q source --download-only "${packages[@]}"
fi

build_package() # name, cmake options...
{
    local name=$1
    shift
    local dsc
    dsc=$(ls "$work/src/${name}"_*.dsc | head -n 1)
    local tree="$work/src/$name"
    rm -rf "$tree" "$work/build-$name"
    dpkg-source --no-check -x "$dsc" "$tree" > /dev/null
    cmake -S "$tree" -B "$work/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-}" \
        "$@" > "$work/configure-$name.log"
    cmake --build "$work/build-$name" -j "${ROR_IMAGE_LIBS_JOBS:-3}" > "$work/build-$name.log"
    cmake --install "$work/build-$name" > "$work/install-$name.log"
}

zlib_root=/usr/x86_64-w64-mingw32

build_package libpng1.6 \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DZLIB_INCLUDE_DIR="$zlib_root/include" -DZLIB_LIBRARY="$zlib_root/lib/libz.a"

build_package libjpeg-turbo \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JAVA=OFF

# JUCE's JPEG reader defines JPEG_INTERNALS, which makes jpeglib.h include jpegint.h; upstream does not
# install it.
cp "$work/src/libjpeg-turbo/jpegint.h" "$prefix/include/"

# jconfig.h leaves out its 'boolean' typedef once windows.h has been read (rpcndr.h has one in the
# global namespace). JUCE includes jpeglib.h inside a namespace of its own and names the type there, so
# the typedef has to be there too: the same unsigned char, so nothing changes in the library's ABI.
edited=$(mktemp)
awk '
    /^#ifndef __RPCNDR_H__/ && !done { skipping = 1; next }
    skipping && /^typedef unsigned char boolean;/ { print; next }
    skipping && /^#endif/ { skipping = 0; done = 1; next }
    { print }
' "$prefix/include/jconfig.h" > "$edited"
mv "$edited" "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"

touch "$stamp"
