#!/usr/bin/env bash
# Installs the Debian packages Pelmora needs; only what is missing.
#   install-deps.sh            what building and running need (tools/run.sh)
#   install-deps.sh --package  that, and what making the Debian package needs (tools/make-package.sh)
#   install-deps.sh --tests    all of that, and what the tests and benchmarks need (tools/test.sh)
#   install-deps.sh --list run|package|tests   prints one list, a package a line, and installs nothing
set -euo pipefail

# Building and running: nothing here may be there for the tests alone.
run_packages=(
  # build
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-multimedia-dev qt6-shadertools-dev qcoro-qt6-dev
  libheif-dev libplist-dev libsecret-1-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
  libarchive-dev
  libxcb1-dev libxcb-randr0-dev libx11-dev libglib2.0-dev
  # build: the local test shop that tools/run.sh runs Pelmora against
  libcpp-httplib-dev
  # run time: QML modules and the X11 platform plugin
  qt6-qpa-plugins qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qtmultimedia
  qml6-module-qtqml libqt6svg6
  libheif1 libplist3 libarchive13 openssl ca-certificates
  # run time: the desktop entry's actions call the application with gdbus; links open with xdg-open
  libglib2.0-bin xdg-utils
)

# Making the Debian package: CPack finds the programs' libraries' packages with
# dpkg-shlibdeps, which needs file.
package_packages=(
  dpkg-dev file
)

# The tests and benchmarks only. Another package a test needs goes here, one line.
test_packages=(
  # private X servers, D-Bus session, Secret Service, tools
  xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils
  dbus dbus-bin gnome-keyring libsecret-tools curl qt6-tools-dev-tools
  # the graphical effects the kit's effects are compared against
  qml6-module-qt5compat-graphicaleffects
  # a window manager with EWMH desktops, libheif's own decoder
  openbox libheif-examples heif-thumbnailer
  # downloads: nginx as the peer (HTTP/1.1 and HTTP/2)
  nginx
  # benchmarks: another root-window painter to compare with
  hsetroot
  # an XEmbed tray for the tray icon, and a way to click it
  trayer xdotool
  # the desktops' own background daemons (Xfce's xfdesktop and xfconf; GNOME's settings
  # through dconf, and GNOME Shell headless for what it draws)
  xfdesktop4 xfconf dconf-service dconf-gsettings-backend gsettings-desktop-schemas
  gnome-shell
  # Plasma's shell, its X11 window manager and its Wayland compositor, and the toolkits'
  # Wayland platforms
  plasma-workspace plasma-desktop kwin-x11 kwin-wayland qtwayland5 qt6-wayland
  # sway headless, the swaybg it draws backgrounds with, and grim for its screenshots
  sway swaybg grim
  # the package's checks: the desktop entry's and the metainfo's validators
  desktop-file-utils appstream
  # the real settings portal with its GNOME-style and Plasma back ends, and Plasma's config tool
  xdg-desktop-portal xdg-desktop-portal-gtk xdg-desktop-portal-kde libkf5config-bin
  # the accessibility bus and a screen reader's view of it, for the AT-SPI walk
  at-spi2-core python3-pyatspi
  # a text face whose digits differ in width, for the rolling number's equal digits
  fonts-cantarell
)

packages=("${run_packages[@]}")
case ${1:-} in
  "") ;;
  --package) packages+=("${package_packages[@]}") ;;
  --tests) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
  --list)
    case ${2:-} in
      run) printf '%s\n' "${run_packages[@]}" ;;
      package) printf '%s\n' "${package_packages[@]}" ;;
      tests) printf '%s\n' "${test_packages[@]}" ;;
      *) echo "usage: install-deps.sh --list run|package|tests" >&2; exit 2 ;;
    esac
    exit 0 ;;
  *) echo "usage: install-deps.sh [--package | --tests | --list run|package|tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
