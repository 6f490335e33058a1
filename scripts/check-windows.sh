#!/usr/bin/env bash
# Compiles every source file of the program for Windows with the MinGW-w64
# cross compiler, syntax and types only (Debian ships no Windows build of Qt
# to link against), so that a change which breaks the Windows branch of the
# code fails here. Qt's own headers are the Linux ones: they declare the same
# classes on both systems.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=${TAVREL_WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

qt=$(qmake -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt5)
[ -d "$qt/QtCore" ] || qt=/usr/include/x86_64-linux-gnu/qt5

# QtKeychain's and curl's headers through a folder of their own: adding the
# whole Linux include folder would put glibc's headers before MinGW's.
extra=$(mktemp -d)
trap 'rm -rf "$extra"' EXIT
ln -s /usr/include/qt5keychain "$extra/qt5keychain"
curl_headers=$(dirname "$(echo '#include <curl/curl.h>' | cpp -H -o /dev/null 2>&1 | awk '/curl\/curl.h$/ { print $2; exit }')")
ln -s "$curl_headers" "$extra/curl"

version=$(sed -n 's/^project(Tavrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

flags=(
  -fsyntax-only -std=c++17
  -DUNICODE -D_UNICODE -DWIN32 -DNOMINMAX -DQT_NO_DEBUG
  -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_MULTIMEDIA_LIB -DQT_NETWORK_LIB
  "-DTAVREL_VERSION=\"$version\""
  -I"$root/src"
  -isystem "$extra"
  -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets"
  -isystem "$qt/QtMultimedia" -isystem "$qt/QtNetwork"
  -Wall -Wextra -Werror
)

# Every program source, found afresh each time; the speech bridge is a Linux
# library and has no Windows form.
mapfile -t sources < <(cd "$root" && find src -name '*.cpp' -not -path 'src/speech/bridge/*' | sort)
[ ${#sources[@]} -gt 0 ] || { echo "check-windows: no sources found" >&2; exit 2; }

# The flags go through a response file so that the compilations can run side
# by side; each failing file names itself.
printf '%s\n' "${flags[@]}" | sed 's/["\\]/\\&/g; s/.*/"&"/' >"$extra/flags"
if printf '%s\0' "${sources[@]}" | (cd "$root" && xargs -0 -n1 -P"$(nproc)" sh -c \
     '"$0" @"$1" "$2" || { echo "check-windows: $2 does not compile for Windows" >&2; exit 1; }' \
     "$cxx" "$extra/flags"); then
  echo "check-windows: ${#sources[@]} source files compile for Windows"
else
  exit 1
fi
