# Installs, with apt-get, whatever of the build's Debian packages is missing. Sourced by the
# other scripts; needs root when something is missing.
brenlow_packages=(cmake ninja-build g++ libgtest-dev nlohmann-json3-dev linux-libc-dev util-linux)

brenlow_install() {
  local missing=()
  local pkg
  for pkg in "${brenlow_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
