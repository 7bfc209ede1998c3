#!/usr/bin/env bash
# Rescan benchmark of the font catalogue against fc-scan over the same corpus of real font
# files (every .ttf and .otf under /usr/share/fonts, hard-linked into one Fonts folder, at
# least 500 of them). Prints files/s and MB/s for both and their time ratio.
# Usage: bench/fonts/run.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-9}
build=${MERIVANE_BENCH_BUILD:-$root/build/bench-fonts}

count_fonts() { find /usr/share/fonts -type f \( -name '*.ttf' -o -name '*.otf' \) | wc -l; }
if (($(count_fonts) < 500)); then
  # fonts-noto-core alone holds fewer than 300 files; the UI variants bring the rest.
  echo "installing fonts-noto-core fonts-noto-ui-extra for a corpus of 500+ files"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    fonts-noto-core fonts-noto-ui-extra >/dev/null
fi

corpus=$(mktemp -d "${TMPDIR:-/tmp}/merivane-font-corpus-XXXXXX")
trap 'rm -rf "$corpus"' EXIT
mkdir -p "$corpus/Fonts"
# Hard links keep the corpus free and make its entries plain files, as in a real font folder;
# copies where /usr/share/fonts is on another file system.
find /usr/share/fonts -type f \( -name '*.ttf' -o -name '*.otf' \) -print0 | sort -z |
  while IFS= read -r -d '' f; do
    dest="$corpus/Fonts/$(basename "$f")"
    [[ -e $dest ]] || ln "$f" "$dest" 2>/dev/null || cp "$f" "$dest"
  done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERIVANE_BENCH=ON \
  -DMERIVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fonts_scan_bench >/dev/null
"$build/bench/fonts/fonts_scan_bench" "$corpus" "$rounds"
