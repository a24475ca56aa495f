#!/usr/bin/env bash
# Makes sure that what the build needs is there; quick when all is.
# In a checkout (a fresh Debian 12 machine will do) it installs the missing Debian packages, those
# of the tests included, and the npm packages as package-lock.json pins them. In a copy of the
# package that npm unpacked into another project it installs nothing: it names the Debian packages
# and tools that the module's build needs and does not find, and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the module's build needs.
build_packages=(
  build-essential cmake ninja-build ca-certificates
  libssl-dev libasio-dev libspdlog-dev libfmt-dev nlohmann-json3-dev tao-pegtl-dev
  node-llhttp libsnappy-dev libexpected-dev
)
# What the developers' builds, the tests, the fuzz targets and the benchmarks need besides
# (libsimdjson-dev is the row lexer bench's yardstick, nothing else links it).
dev_packages=(
  ccache pkg-config git nodejs npm curl openssl libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format libsimdjson-dev
)

missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      # node and npm may come from outside Debian's packages: what is on PATH will do.
      [[ ($p == nodejs || $p == npm) ]] && command -v "${p/nodejs/node}" >/dev/null && continue
      echo "$p"
    fi
  done
}

if [[ ! -e .git ]]; then
  # A packaged copy: check only (an install script must not call apt-get, nor sudo).
  problems=()
  for tool in cmake ninja cc c++ node; do
    command -v "$tool" >/dev/null || problems+=("the tool '$tool' is not on PATH")
  done
  if command -v dpkg-query >/dev/null; then
    mapfile -t missing < <(missing_packages "${build_packages[@]}")
    if ((${#missing[@]})); then
      problems+=("Debian packages not installed: ${missing[*]}")
      problems+=("  (as root: apt-get install --no-install-recommends ${missing[*]})")
    fi
  fi
  if ((${#problems[@]})); then
    echo "tarnwick-impl: the native module cannot be built here:" >&2
    printf '  %s\n' "${problems[@]}" >&2
    exit 1
  fi
  # node-addon-api and native-hdr-histogram are this package's dependencies: npm has placed them
  # (maybe hoisted into the project's own node_modules), and the build finds them as Node does.
  exit 0
fi

mapfile -t missing < <(missing_packages "${build_packages[@]}" "${dev_packages[@]}")
if ((${#missing[@]})); then
  echo "tarnwick-impl: installing the Debian packages ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# node-addon-api, the HdrHistogram_c sources and the tests' ws, exactly as package-lock.json pins
# them. While npm itself is installing this package (`npm install` or `npm ci` in the checkout
# runs its install script) npm is placing them; under any other command, `npm test` and
# `npm run build` included, nothing else would.
stamp=node_modules/.package-lock.json
case ${npm_lifecycle_event:-} in
  preinstall | install | postinstall) ;;
  *)
    if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
      echo "tarnwick-impl: installing the npm packages that package-lock.json pins"
      npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    fi
    ;;
esac
