#!/usr/bin/env bash
# scripts/peers against stand-ins for apt-cache, apt-get and dpkg-query that
# serve small packages made here: it unpacks vsftpd, in.tftpd, snmpd and
# ftp-proxy into BUILD/peers (never installs them), takes the snmpd that
# matches the libsnmp installed (snmpd names one exact version of it), does
# nothing the second time, unpacks again when apt offers another version,
# and names the set-up command when the library is missing.
# Usage: peers-test.sh SOURCE_DIR
set -uo pipefail

src=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/kavo-peers-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

stubs="$work/bin"
mkdir -p "$stubs"
# apt-cache show: the stanzas of avail.txt. apt-get download NAME=VERSION:
# a package with usr/sbin/PROGRAM that prints NAME VERSION. dpkg-query: the
# library's status from lib.txt ("" when not installed).
cat >"$stubs/apt-cache" <<'EOF'
#!/bin/sh
echo "apt-cache $*" >>"$STUB/calls.log"
cat "$STUB/avail.txt"
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STUB/calls.log"
for a; do
  case "$a" in *::*|-*) continue ;; *=*) ;; *) continue ;; esac
  name=${a%%=*} version=${a#*=}
  case "$name" in tftpd-hpa) prog=in.tftpd ;; *) prog=$name ;; esac
  d=$(mktemp -d)
  mkdir -p "$d/DEBIAN" "$d/usr/sbin"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: t <t@example.org>\nDescription: t\n' \
    "$name" "$version" >"$d/DEBIAN/control"
  printf '#!/bin/sh\necho %s %s\n' "$name" "$version" >"$d/usr/sbin/$prog"
  chmod 755 "$d/usr/sbin/$prog"
  dpkg-deb -b "$d" "${name}_${version}_all.deb" >/dev/null || exit 1
  rm -rf "$d"
done
EOF
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
[ -s "$STUB/lib.txt" ] || exit 1
echo "install ok installed $(cat "$STUB/lib.txt")"
EOF
chmod 755 "$stubs"/*

avail() {  # snmpd's version, the libsnmp version it names
  cat >"$work/avail.txt" <<EOF
Package: vsftpd
Version: 3.0.3-13

Package: tftpd-hpa
Version: 5.2-1

Package: snmpd
Version: $1
Depends: libc6 (>= 2.34), libsnmp40 (= $2), libsnmp-base

Package: ftp-proxy
Version: 1.9.2-10
Depends: libc6 (>= 2.33), libwrap0 (>= 7.6-4~)
EOF
}
run_peers() {
  : >"$work/calls.log"
  STUB="$work" PATH="$stubs:$PATH" "$src/scripts/peers" "$work/build" >"$work/out" 2>"$work/err"
  rc=$?
}
peers="$work/build/peers/usr/sbin"

# --- first run: every server unpacked, snmpd matching the installed library --
avail 5.9.3-2 5.9.3-2
echo 5.9.3-1 >"$work/lib.txt"
run_peers
[ $rc -eq 0 ] || fail "the first run exited with $rc: $(cat "$work/err")"
for p in "vsftpd vsftpd 3.0.3-13" "in.tftpd tftpd-hpa 5.2-1" "snmpd snmpd 5.9.3-1" "ftp-proxy ftp-proxy 1.9.2-10"; do
  set -- $p
  [ "$("$peers/$1" 2>&1)" = "$2 $3" ] || fail "$1 is not the unpacked $2 $3: $("$peers/$1" 2>&1)"
done

# --- second run: nothing fetched ---------------------------------------------
run_peers
[ $rc -eq 0 ] || fail "the second run exited with $rc"
grep -q '^apt-get' "$work/calls.log" && fail "the second run fetched again: $(cat "$work/calls.log")"
[ -s "$work/out" ] && fail "the second run was not quiet: $(cat "$work/out")"

# --- a new version: unpacked again (the quick check is the file times) -------
sed -i 's/^Version: 3.0.3-13$/Version: 3.0.3-14/' "$work/avail.txt"
touch -d '2000-01-01' "$work/build/peers/versions"
run_peers
[ $rc -eq 0 ] || fail "the run after an update exited with $rc"
[ "$("$peers/vsftpd")" = "vsftpd 3.0.3-14" ] || fail "the new vsftpd was not unpacked: $("$peers/vsftpd")"

# --- the library is not installed: the set-up command is named ---------------
: >"$work/lib.txt"
touch -d '2000-01-01' "$work/build/peers/versions"
run_peers
[ $rc -eq 1 ] || fail "without libsnmp40 the run exited with $rc, not 1"
grep -q 'libsnmp40' "$work/err" && grep -q 'sudo scripts/setup' "$work/err" ||
  fail "without libsnmp40 the run does not say what to do: $(cat "$work/err")"
[ "$("$peers/vsftpd")" = "vsftpd 3.0.3-14" ] || fail "a failed run damaged the unpacked servers"

[ $failures -eq 0 ] && echo "peers test passed"
[ $failures -eq 0 ]
