#!/usr/bin/env bash
# scripts/setup against stand-ins for apt-get, dpkg-query and id (never the
# machine's own package manager): what it installs with and without --tests,
# that it never installs a server package, never removes a package (when
# apt's plan would, it stops and names them), needs root only to install,
# and never calls anything that starts, stops, enables or disables a
# service.
# Usage: setup-test.sh SOURCE_DIR
set -uo pipefail

src=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/kavo-setup-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The stand-ins write every call to calls.log. dpkg-query calls a package
# installed when it is named in installed.txt (or that file holds "*");
# "apt-get install -s" prints plan.txt; id -u prints uid.txt.
stubs="$work/bin"
mkdir -p "$stubs"
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
echo "dpkg-query $*" >>"$STUB/calls.log"
for last; do :; done
if grep -qx -e "$last" -e '\*' "$STUB/installed.txt"; then echo "install ok installed"; else exit 1; fi
EOF
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STUB/calls.log"
case " $* " in *" -s "*) cat "$STUB/plan.txt" ;; esac
exit 0
EOF
cat >"$stubs/id" <<'EOF'
#!/bin/sh
cat "$STUB/uid.txt"
EOF
for s in systemctl service update-rc.d invoke-rc.d deb-systemd-invoke deb-systemd-helper ss; do
  printf '#!/bin/sh\necho "%s $*" >>"$STUB/calls.log"\n' "$s" >"$stubs/$s"
done
chmod 755 "$stubs"/*

run_setup() {  # installed, plan, uid, setup arguments...
  printf '%s\n' "$1" >"$work/installed.txt"
  printf '%s' "$2" >"$work/plan.txt"
  echo "$3" >"$work/uid.txt"
  shift 3
  : >"$work/calls.log"
  STUB="$work" PATH="$stubs:$PATH" "$src/scripts/setup" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}
# The packages of the "apt-get install -y" call, one a line.
installed_by_setup() {
  grep '^apt-get install -y' "$work/calls.log" | tr ' ' '\n' | grep -v -e '^-' -e '^apt-get$' -e '^install$'
}
servers='^(vsftpd|tftpd-hpa|atftpd|snmpd|ftp-proxy|proftpd.*|pure-ftpd.*|inetutils-ftpd|dnsmasq|dnsmasq-base)$'
test_only='^(wine64|nsis|g\+\+-mingw-w64-x86-64|clang|lintian|xvfb|libgtest-dev)$'

# --- all in place: quiet, no apt ---------------------------------------------
run_setup '*' '' 1000
[ $rc -eq 0 ] || fail "with everything installed, setup exited with $rc: $(cat "$work/err")"
[ -s "$work/out" ] || [ -s "$work/err" ] && fail "with everything installed, setup was not quiet: $(cat "$work/out" "$work/err")"
grep -q '^apt-get' "$work/calls.log" && fail "with everything installed, setup called apt-get"
run_setup '*' '' 1000 --tests
[ $rc -eq 0 ] || fail "with everything installed, setup --tests exited with $rc"

# --- nothing installed, as root: what each form installs ----------------------
run_setup '' 'Inst minisign (0.11-1 Debian:12)' 0
[ $rc -eq 0 ] || fail "setup exited with $rc: $(cat "$work/err")"
base=$(installed_by_setup)
grep -q -- '--no-install-recommends' "$work/calls.log" || fail "setup installs the recommended packages too"
for p in cmake qt6-base-dev libsodium-dev minisign zip iproute2 libwrap0 libsnmp40; do
  grep -qx -- "$p" <<<"$base" || fail "setup does not install $p"
done
bad=$(grep -E "$test_only" <<<"$base")
[ -z "$bad" ] || fail "setup without --tests installs what only the tests need: $bad"
run_setup '' '' 0 --tests
[ $rc -eq 0 ] || fail "setup --tests exited with $rc: $(cat "$work/err")"
all=$(installed_by_setup)
for p in $base wine64 nsis g++-mingw-w64-x86-64 clang lintian xvfb libgtest-dev snmp; do
  grep -qx -- "$p" <<<"$all" || fail "setup --tests does not install $p"
done
bad=$(grep -E "$servers" <<<"$all")
[ -z "$bad" ] || fail "setup installs server packages: $bad"

# --- apt would remove a package of this machine: nothing is installed --------
run_setup 'cmake' $'Remv proftpd-basic [1.3.8+dfsg-4]\nRemv tftpd-hpa [5.2]\nInst vsftpd (3.0.3)\n' 0 --tests
[ $rc -eq 1 ] || fail "with a removal in apt's plan, setup exited with $rc, not 1"
grep -q 'proftpd-basic' "$work/err" && grep -q 'tftpd-hpa' "$work/err" ||
  fail "setup does not name the packages apt would remove: $(cat "$work/err")"
grep -q '^apt-get install -y' "$work/calls.log" && fail "setup installed although apt would have removed packages"

# --- missing packages without root: a refusal naming the command -------------
run_setup 'cmake' '' 1000 --tests
[ $rc -eq 1 ] || fail "without root and with packages missing, setup exited with $rc, not 1"
grep -q 'sudo scripts/setup --tests' "$work/err" || fail "without root setup does not name the command: $(cat "$work/err")"
grep -q '^apt-get' "$work/calls.log" && fail "without root setup called apt-get"

# --- an unknown option -------------------------------------------------------
run_setup '*' '' 0 --test
[ $rc -eq 2 ] || fail "an unknown option made setup exit with $rc, not 2"

# No run above touched a service.
: >"$work/all-calls.log"
for args in "" "--tests"; do
  for plan in "" "Remv proftpd-basic [1]"; do
    run_setup '' "$plan" 0 $args
    cat "$work/calls.log" >>"$work/all-calls.log"
  done
done
touched=$(grep -E '^(systemctl|service|update-rc.d|invoke-rc.d|deb-systemd-invoke|deb-systemd-helper) ' "$work/all-calls.log")
[ -z "$touched" ] || fail "setup touched services: $touched"

[ $failures -eq 0 ] && echo "setup test passed"
[ $failures -eq 0 ]
