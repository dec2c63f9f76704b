#!/usr/bin/env bash
# ENet built from Debian's source package with AddressSanitizer, for the sanitizer build's hostile-peer tests: the
# system's libenet is not instrumented, so a corrupted list of ENet's would show there only as a hang.
#   tools/asan-enet.sh OUT    writes to OUT the folder that holds the instrumented libenet.so.7
# Built once into ${KIV_DEPS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/kivgame-deps}/asan-enet/, in a folder named after
# the version of the installed headers (ENet 1.3.17 and 1.3.18 share them), and reused.
set -euo pipefail

out="${1:?usage: $0 OUT}"
here="$(cd "$(dirname "$0")" && pwd)"
cache="${KIV_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kivgame-deps}"
. "$here/deb-source.sh"

# The configuration Debian's build finds on Linux.
flags="-O1 -g -fPIC -fsanitize=address -fno-omit-frame-pointer -DHAS_FCNTL=1 -DHAS_POLL=1 -DHAS_GETADDRINFO=1
 -DHAS_GETNAMEINFO=1 -DHAS_GETHOSTBYNAME_R=1 -DHAS_GETHOSTBYADDR_R=1 -DHAS_INET_PTON=1 -DHAS_INET_NTOP=1
 -DHAS_MSGHDR_FLAGS=1 -DHAS_SOCKLEN_T=1"
recipe="$(echo "$flags $(cc -dumpfullversion)" | md5sum | cut -c1-8)"
# The version of the headers the game builds against, so that the library matches them.
want="$(dpkg-query -W -f '${Version}' libenet-dev 2>/dev/null || true)"
found="$(ls -d "$cache/asan-enet/$want-$recipe" 2>/dev/null || true)"
if [ -z "$want" ] || [ ! -f "$found/done" ]; then
    get_source enet
    dir="$cache/asan-enet/${want:-$ver}-$recipe"
    if [ ! -f "$dir/done" ]; then
        t0=$SECONDS
        unpack "$dir/src"
        # shellcheck disable=SC2086
        (cd "$dir/src" && cc $flags -Iinclude -shared -Wl,-soname,libenet.so.7 -o "$dir/libenet.so.7" ./*.c) \
            >"$dir/build.log" 2>&1 || {
            echo "$0: enet $ver: build failed, see $dir/build.log" >&2
            exit 1
        }
        rm -rf "$dir/src"
        echo "$ver" >"$dir/source"
        touch "$dir/done"
        echo "enet $ver with AddressSanitizer: built in $((SECONDS - t0)) s"
    fi
    found="$dir"
fi
echo "$found" >"$out"
echo "enet $(cat "$found/source") with AddressSanitizer: $found"
