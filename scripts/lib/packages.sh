# Installs Debian packages that are missing, and only those: apt-get directly as root, through
# sudo otherwise. Says what it installs. Sourced by scripts/run and scripts/test.

# What building and running the program needs.
ZANTOR_RUN_PACKAGES=(
    cmake ninja-build g++ git pkg-config librsvg2-bin
    qt6-base-dev qt6-svg-dev qt6-multimedia-dev qt6-declarative-dev qt6-speech-dev qt6-speech-flite-plugin
    libgl-dev libxkbcommon-dev libcpp-httplib-dev libgmime-3.0-dev libastrometry-dev
    astrometry.net astrometry-data-tycho2-10-19
)
# What the tests need on top: a virtual X server for the window and the screenshot; clang with
# its libFuzzer for the fuzz targets; astroquery, a real client of the web door; the Debian
# package's tools (CPack's dpkg-shlibdeps and file) and its checkers.
ZANTOR_TEST_PACKAGES=(xvfb xauth clang libclang-rt-14-dev python3-astroquery
                      dpkg-dev file desktop-file-utils appstream lintian)

zantor_install_missing() {
    local missing=() pkg
    for pkg in "$@"; do
        if [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]]; then
            missing+=("$pkg")
        fi
    done
    ((${#missing[@]})) || return 0
    echo "Installing missing Debian packages: ${missing[*]}" >&2
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}
