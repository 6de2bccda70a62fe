#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the run need; only what is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-multimedia-dev qt6-5compat-dev qt6-tools-dev-tools qcoro-qt6-dev
  libheif-dev libplist-dev libsecret-1-dev libcpp-httplib-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
  libarchive-dev
  libxcb1-dev libxcb-randr0-dev libx11-dev libglib2.0-dev
  # run time: QML modules and the X11 platform plugin
  qt6-qpa-plugins qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qtmultimedia
  qml6-module-qt5compat-graphicaleffects qml6-module-qtqml libqt6svg6
  libheif1 libplist3 libarchive13 openssl ca-certificates
  # run time: the desktop entry's actions call the application with gdbus
  libglib2.0-bin
  # tests: private X servers, D-Bus session, Secret Service, tools
  xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils
  dbus dbus-bin gnome-keyring libsecret-tools curl procps xdg-utils
  # tests and benchmarks: a window manager with EWMH desktops, libheif's own decoder
  openbox libheif-examples heif-thumbnailer
  # downloads: nginx as the peer (HTTP/1.1 and HTTP/2)
  nginx
  # benchmarks: another root-window painter to compare with
  hsetroot
  # tests: an XEmbed tray for the tray icon, and a way to click it
  trayer xdotool
  # tests: the desktops' own background daemons (Xfce's xfdesktop and xfconf; GNOME's
  # settings through dconf, and GNOME Shell headless for what it draws)
  xfdesktop4 xfconf dconf-service dconf-gsettings-backend gsettings-desktop-schemas
  gnome-shell
  # tests: Plasma's shell, its X11 window manager and its Wayland compositor, and the
  # toolkits' Wayland platforms
  plasma-workspace plasma-desktop kwin-x11 kwin-wayland qtwayland5 qt6-wayland
  # tests: sway headless, the swaybg it draws backgrounds with, and grim for its screenshots
  sway swaybg grim
  # tests: the accessibility bus and a screen reader's view of it, for the AT-SPI walk
  at-spi2-core python3-pyatspi
)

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
