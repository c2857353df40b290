# Sourced by ./run and ./test: the Debian packages the build, the program and
# the tests need, installed only when missing.

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsane-dev libsane1 sane-utils
  libjpeg62-turbo-dev libzip-dev libsecret-1-dev libdeflate-dev libcups2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-client cups-bsd printer-driver-cups-pdf
  fonts-dejavu-core
)
TEST_PACKAGES=(
  libtiff-tools libtiff-dev unzip zip poppler-utils imagemagick python3-pil
  python3-aiosmtpd dovecot-pop3d openssl
  dbus gnome-keyring
  xvfb xauth x11-utils xdotool xclip
  sane-airscan
  # A notification area for the tray launcher's tests, and X calls to close
  # the windows of the programs it starts.
  trayer libxcb1-dev
  # Stacks of a hanging test, printed by the test programs' watchdog.
  gdb
  cups-ipp-utils avahi-daemon
  time
)
# Only when ./run finds no display: a virtual one and the screenshot tools.
VIRTUAL_DISPLAY_PACKAGES=(xvfb xauth x11-utils imagemagick)
# Only for the libFuzzer targets in fuzz/ (a separate build, not ./test).
FUZZ_PACKAGES=(clang)

install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
