#!/usr/bin/env bash
# Beaconry's wall time from start to exit, inside network namespaces of its
# own (Beaconry broadcasts: it never runs on this machine's own network):
#   1. three snmpd agents: target at most 1450 ms (the 1300 ms window plus
#      at most 150 ms of start and end);
#   2. 300 ap-sim agents answering at once: the table must hold 256 agents
#      and the overflow marker (none of the first 256 lost);
#   3. the PC on two links without a default route, an agent on each: both
#      found, and the search (from the request's start to the results
#      written, in Beaconry's own log) ends within 1330 ms;
#   4. the wizard's reading of hostile AP tables of 8 MiB (ap-table-bench).
# Needs root, ip netns, snmpd (unpacked by scripts/peers). Binaries from $KAVO_BIN_DIR (scripts/bench).
set -euo pipefail
. "$(dirname "$0")/../scripts/lib.sh"
bin=${KAVO_BIN_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}
runs=${BEACONRY_BENCH_RUNS:-7}
if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "beaconry: skipped (needs root and ip netns)"; exit 0
fi
snmpd=$(kavo_peer snmpd) || exit 1

p=kvb$$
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
host() {  # host NAME ADDRESS
  kavo_lab_host "$@"
}
export XDG_CONFIG_HOME=$work/config
table() {  # the value's text
  "$bin/kavo-reg" query 'HKCU\Software\KAVO\Tidewell' /v "$1" | sed -n 's/^ *'"$1"' *REG_SZ *//p'
}
now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }

host pc 10.77.9.1
for i in 1 2 3; do
  host ap$i 10.77.9.1$i
  printf 'rocommunity public default\nsysDescr KAVO WLAN AP v. 1.4.0%s bench\n' $i > $work/ap$i.conf
  mkdir -p $work/snmp$i
  ip netns exec $p-ap$i env SNMP_PERSISTENT_DIR=$work/snmp$i MIBS= "$snmpd" -f -Lo -C -c $work/ap$i.conf udp:161 \
    >$work/ap$i.log 2>&1 &
  pids+=($!)
done
for i in 1 2 3; do
  for try in $(seq 50); do
    ip netns exec $p-pc env MIBS= SNMP_PERSISTENT_DIR=$work/snmp-client snmpget -v1 -c public -r 0 -t 0.2 10.77.9.1$i 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1 && break
  done
done

times=()
for r in $(seq "$runs"); do
  t0=$(now)
  ip netns exec $p-pc "$bin/Beaconry"
  t1=$(now)
  times+=("$(ms "$t0" "$t1")")
done
found=$(table ApIpAddress | tr ',' '\n' | grep -c . || true)
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$(( ${#sorted[@]} / 2 ))]}
echo "beaconry three agents: runs ${times[*]} ms; median ${median} ms, worst ${sorted[-1]} ms (target <= 1450); agents found $found of 3"
status=0
[ "$median" -le 1450 ] && [ "$found" = 3 ] || status=1

# 300 agents at once from one ap-sim with 300 addresses.
host aps 10.77.9.2
: > $work/batch
n=0; a=$((10 * 256 + 1))
while [ $n -lt 300 ]; do
  last=$((a % 256))
  if [ $last != 0 ] && [ $last != 255 ]; then
    echo "addr add 10.77.$((a / 256)).$last/24 dev eth0" >> $work/batch; n=$((n + 1))
  fi
  a=$((a + 1))
done
ip netns exec $p-aps ip -batch $work/batch
ip netns exec $p-aps "$bin/ap-sim" snmp --source-first 10.77.10.1 --source-count 300 \
  --description 'KAVO WLAN AP v. N{n}' > $work/aps.log 2>&1 &
pids+=($!)
for try in $(seq 100); do grep -q READY $work/aps.log && break; sleep 0.05; done
for pid in "${pids[@]:0:3}"; do kill "$pid"; done  # only ap-sim answers now
sleep 0.2

worst=0; short=0
for r in $(seq "$runs"); do
  t0=$(now)
  ip netns exec $p-pc "$bin/Beaconry"
  t1=$(now)
  t=$(ms "$t0" "$t1"); [ "$t" -gt "$worst" ] && worst=$t
  addresses=$(table ApIpAddress)
  count=$(echo "$addresses" | tr ',' '\n' | grep -v '^>' | grep -c . || true)
  versions=$(table ApVersion | tr ',' '\n' | grep -c . || true)
  if [ "$count" != 256 ] || [ "$versions" != 256 ] || [[ "$addresses" != *",>256" ]]; then
    short=$((short + 1)); echo "  run $r: $count addresses, $versions versions"
  fi
done
echo "beaconry 300 agents: worst ${worst} ms over $runs runs; runs with fewer than 256 agents or no overflow marker: $short"
[ "$short" = 0 ] || status=1
kill "${pids[3]}"  # ap-sim of the 300 agents

# Two links, no default route: a second bridge, the PC's eth1 on it and an
# agent on each segment.
kavo_lab_segment wifi
kavo_lab_link pc wifi 10.77.11.1
ip -n $p-pc route del default
host ap4 10.77.11.14 --no-default-route --segment wifi
ip netns exec $p-ap4 "$bin/ap-sim" snmp --description 'KAVO WLAN AP v. 4.4.04 link 2' > $work/ap4.log 2>&1 &
pids+=($!)
ip netns exec $p-ap1 "$bin/ap-sim" snmp --port 161 --description 'KAVO WLAN AP v. 1.1.01 link 1' > $work/ap1b.log 2>&1 &
pids+=($!)
for try in $(seq 100); do grep -q READY $work/ap4.log && grep -q READY $work/ap1b.log && break; sleep 0.05; done
worst=0; wrong=0; searches=()
for r in $(seq "$runs"); do
  t0=$(now)
  log=$(ip netns exec $p-pc env QT_LOGGING_RULES=kavo.beaconry.net=true \
        QT_MESSAGE_PATTERN='%{time process} %{message}' "$bin/Beaconry" 2>&1)
  t1=$(now)
  t=$(ms "$t0" "$t1"); [ "$t" -gt "$worst" ] && worst=$t
  # seconds since the process start, at the request and at the end
  search=$(echo "$log" | awk '/search: get request/ {s = $1} /search ended/ {e = $1}
                               END {if (s == "" || e == "") print 99999; else printf "%d", (e - s) * 1000 + 0.5}')
  searches+=("$search")
  [ "$(table ApIpAddress | tr ',' '\n' | sort | tr '\n' ' ')" = "10.77.11.14 10.77.9.11 " ] || {
    wrong=$((wrong + 1)); echo "  run $r: found $(table ApIpAddress)"; }
done
sorted=($(printf '%s\n' "${searches[@]}" | sort -n))
echo "beaconry two links, no default route: search ${searches[*]} ms (worst ${sorted[-1]}, target <= 1330); wall worst ${worst} ms; runs without both agents: $wrong"
[ "${sorted[-1]}" -le 1330 ] && [ "$wrong" = 0 ] || status=1

"$bin/ap-table-bench" || status=1
exit $status
