#!/usr/bin/env bash
# Sourced by the tools that build from Debian's source packages (win-deps.sh, asan-enet.sh): get_source fetches a
# package's upstream tarball and Debian's patches from the mirror this machine's apt names, through a private source
# list and package lists in $cache/apt (the machine's apt set-up is not touched); a file the mirror does not serve is
# fetched in the other release's version (bookworm <-> trixie). unpack lays them out with the patches applied.
# Needs $cache set; sets host and other (the two releases).
. "$(dirname "${BASH_SOURCE[0]}")/apt-uri.sh"
mkdir -p "$cache/src"
host="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
case "$host" in
bookworm) other=trixie ;;
trixie) other=bookworm ;;
*)
    echo "$0: this machine's release ${host:-(unknown)} is neither bookworm nor trixie" >&2
    exit 1
    ;;
esac
mirror="$(apt_uri "$host")"
if [ -z "$mirror" ]; then
    echo "$0: this machine's apt sources name no mirror for $host" >&2
    exit 1
fi

# A private apt state per release: its source list and package lists live in the cache.
apt_opts() {
    local d="$cache/apt/$1"
    echo "-o Dir::Etc::SourceList=$d/sources.list -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists=$d/lists" \
        "-o Dir::Cache=$d/cache -o Dir::State::status=/dev/null -o APT::Sandbox::User=$(id -un)" \
        "-o Debug::NoLocking=1"
}
# The release's source lists, fetched when missing or a day old; old lists serve when the mirror cannot be reached,
# and the release is then marked stale. One try per release and run: without the network each try costs seconds.
declare -A lists_tried=() lists_stale=()
apt_lists() {
    local rel="$1" d="$cache/apt/$1"
    [ -z "${lists_tried[$rel]:-}" ] || return 0
    lists_tried[$rel]=1
    mkdir -p "$d/lists/partial" "$d/cache/archives/partial"
    echo "deb-src $mirror $rel main" >"$d/sources.list"
    if [ -z "$(find "$d/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
        # apt only warns when an index cannot be fetched.
        # shellcheck disable=SC2046
        if ! apt-get -qq $(apt_opts "$rel") update >"$d/update.log" 2>&1 ||
            grep -q '^[WE]: Failed to fetch' "$d/update.log"; then
            if [ -z "$(find "$d/lists" -maxdepth 1 -name '*Sources*')" ]; then
                echo "$0: no source lists of $rel from $mirror (see $d/update.log)" >&2
                exit 1
            fi
            lists_stale[$rel]=1
        fi
    fi
}
# "url name size SHA256:hash" lines of a source package in a release.
src_uris() {
    # shellcheck disable=SC2046
    apt-get -qq $(apt_opts "$1") source --print-uris "$2" 2>/dev/null | sed "s/^'\([^']*\)' /\1 /"
}
fetch() {
    local url="$1" name="$2" hash="$3"
    [ -s "$cache/src/$name" ] && return 0
    /usr/lib/apt/apt-helper -qq download-file "$url" "$cache/src/$name.part" "$hash" >/dev/null 2>&1 || return 1
    mv "$cache/src/$name.part" "$cache/src/$name"
}

# Fetches a source package: its upstream tarball and Debian's patches of the host release, else of the other
# one. Sets ver (the Debian version, or the upstream one plus "-orig" when only the tarball was served), orig
# and debtar.
get_source() {
    local pkg="$1" rel tried=() url name size hash line o d
    for rel in "$host" "$other"; do
        apt_lists "$rel"
        o=""
        d=""
        local lines
        lines="$(src_uris "$rel" "$pkg")"
        [ -n "$lines" ] || continue
        while read -r url name size hash; do
            case "$name" in
            *.orig.tar.*) o="$url $name $hash" ;;
            *.debian.tar.*) d="$url $name $hash" ;;
            esac
        done <<<"$lines"
        read -r url name hash <<<"$o"
        if ! fetch "$url" "$name" "$hash"; then
            tried+=("$name ($rel)")
            continue
        fi
        orig="$cache/src/$name"
        ver="$(sed -n 's/.*\/[^_]*_\([^ ]*\)\.dsc .*/\1/p' <<<"$lines" | sed 's/%2[bB]/+/g')"
        debtar=""
        read -r url name hash <<<"$d"
        if [ -n "$d" ] && fetch "$url" "$name" "$hash"; then
            debtar="$cache/src/$name"
        else
            ver="$(sed 's/\.orig\.tar\..*//; s/^[^_]*_//' <<<"$(basename "$orig")" | sed 's/%2[bB]/+/g')-orig"
        fi
        return 0
    done
    echo "$0: $pkg: the mirror serves none of: ${tried[*]:-its source package in $host or $other}" >&2
    exit 1
}
# Unpacks the upstream tarball and applies Debian's patches into $1.
unpack() {
    local dir="$1" p
    rm -rf "$dir"
    mkdir -p "$dir"
    tar -xf "$orig" -C "$dir" --strip-components=1
    if [ -n "$debtar" ]; then
        tar -xf "$debtar" -C "$dir"
        if [ -f "$dir/debian/patches/series" ]; then
            while read -r p _; do
                case "$p" in '' | \#*) continue ;; esac
                patch -s -p1 -d "$dir" <"$dir/debian/patches/$p"
            done <"$dir/debian/patches/series"
        fi
    fi
}
