#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine; quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache git pkg-config nodejs npm curl openssl ca-certificates
  libssl-dev libasio-dev libspdlog-dev libfmt-dev nlohmann-json3-dev tao-pegtl-dev
  node-llhttp libsnappy-dev libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian's packages on some machines: accept what is on PATH.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# node-addon-api and the HdrHistogram_c sources, exactly as package-lock.json pins them.
# Under npm's own install (the package's install script builds the module) npm is placing them.
stamp=node_modules/.package-lock.json
if [[ -z ${npm_lifecycle_event:-} ]] && [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
fi
