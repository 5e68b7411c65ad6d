#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Mossferry needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries of the core
  libsimdjson-dev libcurl4-openssl-dev libexpat1-dev libpcre2-dev libutf8proc-dev
  libssl-dev libsecret-1-dev libspng-dev libturbojpeg0-dev libxml2-dev zlib1g-dev
  # the site's images: libvips resizes, libheif (with its AOM encoder) writes AVIF, libwebp WebP
  libvips-dev libheif1 libaom3 libwebp7
  # the headless browser that captures pages, and fonts for pages in any script (without
  # them a Japanese or Arabic page is photographed as empty boxes)
  chromium fonts-noto-core fonts-noto-cjk
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  man-db  # the package test finds the installed manual page; its groff checks the page
  zsh fish  # the package test loads the shell completions in them
  # the tiler benchmark compares against ImageMagick
  imagemagick
  # a real Secret Service for the keychain tests
  dbus dbus-x11 gnome-keyring
  # libFuzzer targets
  clang libclang-rt-14-dev
  # the desktop app: Qt Quick with Controls, WebEngine for the preview panes
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-tools-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qtwebengine qml6-module-qtqml
  qml6-module-qttest qml6-module-qt-labs-folderlistmodel qt6-qpa-plugins
  # the folder chooser through the desktop portal where there is one
  qt6-xdgdesktopportal-platformtheme
  # its window tests (xdotool types into them as a user would), the desktop entry's and the
  # software-centre listing's checks
  xvfb xauth xdotool desktop-file-utils appstream
  # keeps every core busy while the suite runs, to check that no test depends on a quiet machine
  stress-ng
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The contact worker is tested in the Workers runtime from npm (miniflare), and the assembled
# sites are served by the host's own server (wrangler pages dev, pinned with the same
# runtime in tests/worker's lock file); both need Node 20.18 or later. Debian 12's own nodejs
# is 18, too old, so a Node already on the machine is kept; Debian's is only installed where
# there is none (newer Debian releases ship Node 20).
if ! command -v node >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends nodejs npm
fi
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a == 20 && b >= 18) ? 0 : 1)' ||
  { echo "The worker tests need Node.js 20.18 or later; found $(node --version)." >&2; exit 1; }
(cd "$(dirname "$0")/../tests/worker" && npm ci --no-audit --no-fund)
# axe-core (embedded into the build) and html-validate (run by the tests), at pinned versions.
(cd "$(dirname "$0")/../third_party/web-checks" && npm ci --no-audit --no-fund)
