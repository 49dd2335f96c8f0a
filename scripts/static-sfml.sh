#!/usr/bin/env bash
# Builds SFML 2.5.1's image code (sf::Image with its stb_image loaders and
# savers, sf::Color, sf::err) from Debian's libsfml source package as a static
# library, with the host compiler, and prints the folder to give CMake as
# SFML_DIR. A program built against it saves the same bytes as one built
# against Debian's shared libsfml-graphics, without loading that library's
# window, OpenGL, X11 and FreeType dependencies at start-up.
#
# Usage: scripts/static-sfml.sh CACHE_DIR    (reuses what an earlier run left there)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${1:?usage: $0 CACHE_DIR}"
mkdir -p "$cache"
cache="$(cd "$cache" && pwd)"
prefix="$cache/prefix"

if [[ ! -f "$prefix/lib/cmake/SFML/SFMLConfig.cmake" ]]; then
    if ! ls -d "$cache"/src/libsfml-2.5.1*/ >/dev/null 2>&1; then
        if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
            ! grep -qs '^deb-src ' /etc/apt/sources.list; then
            # The same mirror and key as the binary packages, for source packages.
            uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
            key=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
            printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
                "$uri" "$key" >/etc/apt/sources.list.d/debian-src.sources
            apt-get update -qq >&2
        fi
        mkdir -p "$cache/src"
        (cd "$cache/src" && apt-get source -qq -o APT::Sandbox::User=root libsfml >/dev/null)
    fi
    src=$(ls -d "$cache"/src/libsfml-2.5.1*/ | head -n 1)
    cmake -S "$repo/windows/sfml" -B "$cache/build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DSFML_SOURCE_DIR="$src" \
        -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$cache/build" -j2 >/dev/null
    cmake --install "$cache/build" >/dev/null
fi
echo "$prefix/lib/cmake/SFML"
