#!/usr/bin/env bash
# kavo-upgrade upgrade against simulated APs that restart after their image
# (ap-sim ap: the restart 3 s after the last ACK, silent for 4 s, back on
# the package's version), in network namespaces of its own, in one run:
#   1. one AP;
#   2. 50 APs with --parallel 50 --canary 0;
# each timed from start to exit (the flash wait, the restart and the
# confirmation included). Targets: the 50 take at most 1.5 times the one,
# and kavo-upgrade's peak memory (maximum resident set, /usr/bin/time -v)
# is at most 100 MB.
# Needs root and ip netns. Binaries from $KAVO_BIN_DIR (scripts/bench).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
bin=${KAVO_BIN_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "fleet: skipped (needs root and ip netns)"; exit 0
fi

p=kvf$$
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  kavo_lab_teardown
  rm -rf "$work"
}
trap cleanup EXIT

kavo_lab_sweep
kavo_lab_init $p
kavo_lab_host pc 10.77.50.1
kavo_lab_host aps 10.77.50.2
for n in $(seq 11 61); do ip -n "$p-aps" addr add "10.77.50.$n/24" dev eth0; done
ip netns exec "$p-aps" "$bin/ap-sim" ap --address-first 10.77.50.11 --address-count 51 \
  --description "KAVO WLAN AP v. 1.3.00 bench" --reboot-after 3000 --reboot 4000 --next-version 1.4.00 \
  > "$work/aps.out" 2> "$work/aps.err" &
pids+=($!)
kavo_wait_for "$work/aps.out" READY 10 || { echo "fleet: ap-sim did not start: $(cat "$work/aps.err")" >&2; exit 1; }

# The package a1400.zip: its list names a1400\fw.bin with its CRC-32.
mkdir -p "$work/pkg" "$work/tmp" "$work/data"
kavo_random_file "$work/pkg/fw.bin" 150000
printf 'a1400\\fw.bin $%s\r\n' "$(kavo_crc32_signed "$work/pkg/fw.bin")" > "$work/pkg/APfirmware.txt"
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for f in sys.argv[2:]:
        z.write(f, f.rsplit("/", 1)[1])' "$work/a1400.zip" "$work/pkg/APfirmware.txt" "$work/pkg/fw.bin"
export TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

upgrade() {  # name addresses...
  local name=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  ip netns exec "$p-pc" /usr/bin/time -v -o "$work/$name.time" "$bin/kavo-upgrade" upgrade \
    --package "$work/a1400.zip" --ap "$@" --parallel 50 --canary 0 --max-failures 50 --confirm-seconds 60 \
    --yes --report "$work/$name.json" > "$work/$name.out" 2>&1 || {
    echo "fleet: $name: kavo-upgrade failed:" >&2; cat "$work/$name.out" >&2; exit 1; }
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e9}'
}
peak_mb() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/$1.time"; }

one=$(upgrade one 10.77.50.61)
fifty=$(upgrade fifty $(for n in $(seq 11 60); do echo 10.77.50.$n; done))
confirmed=$(grep -c '"result": "confirmed"' "$work/fifty.json" || true)
[ "$confirmed" -eq 50 ] || { echo "fleet: only $confirmed of 50 confirmed" >&2; exit 1; }

echo "fleet: kavo-upgrade upgrade, the restart and the confirmation included"
echo "  1 AP                               : ${one} s (peak memory $(peak_mb one) MB)"
echo "  50 APs, --parallel 50 --canary 0   : ${fifty} s (peak memory $(peak_mb fifty) MB)"
awk -v a="$fifty" -v b="$one" 'BEGIN {r = a / b; printf "  ratio 50/1: %.2f (target <= 1.5) %s\n", r, (r <= 1.5 ? "ok" : "OVER")}'
awk -v m="$(peak_mb fifty)" 'BEGIN {printf "  peak memory: %.1f MB (target <= 100) %s\n", m, (m <= 100 ? "ok" : "OVER")}'
