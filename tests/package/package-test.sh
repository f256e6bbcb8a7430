#!/usr/bin/env bash
# The installation and the Debian package, checked from the outside:
#  1. `cmake --install` into a staging folder gives the program folder, the
#     launcher, the desktop entry and the icon;
#  2. cpack builds the .deb from the same build: same files, a Depends line
#     that covers every shared library the programs load, the
#     post-installation step that grants Beaconry its port; lintian finds
#     no error, no warning and no hardening tag, and the AppStream metadata
#     validates;
#  3. (root) the launcher of the unpacked .deb, started from another folder,
#     shows the wizard under a private Xvfb, and its AP search runs the
#     installed Beaconry, which finds a simulated AP in a network namespace.
# Usage: package-test.sh BUILD_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
bin="$build/bin"
. "$(dirname "$0")/../../scripts/lib.sh"
KAVO_NETLAB="$bin/netlab"
work=$(mktemp -d /tmp/kavo-package-test.XXXXXX)
failures=0
pids=()
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  kavo_xvfb_stop
  kavo_lab_teardown
  rm -rf "$work"
}
trap cleanup EXIT

for f in Tidewell Beaconry Flashpost kavo-reg kavo-upgrade ap-sim netlab AT76C510.mib; do
  [ -e "$bin/$f" ] || { echo "FAIL: $bin/$f is not built" >&2; exit 1; }
done

# --- 1. the staged installation ---------------------------------------------
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; exit 1; }

programs=usr/lib/kavo-tidewell
expected=(
  usr/bin/tidewell usr/bin/kavo-reg usr/bin/kavo-upgrade
  "$programs/Tidewell" "$programs/Beaconry" "$programs/Flashpost" "$programs/AT76C510.mib"
  usr/share/applications/kavo-tidewell.desktop
  usr/share/icons/hicolor/scalable/apps/kavo-tidewell.svg
  usr/share/metainfo/example.kavo.tidewell.metainfo.xml
  usr/share/doc/kavo-tidewell/copyright usr/share/doc/kavo-tidewell/changelog.gz
  usr/share/man/man1/tidewell.1.gz usr/share/man/man1/kavo-reg.1.gz usr/share/man/man1/kavo-upgrade.1.gz
)
# Whatever language files the build holds go into the program folder too.
for f in "$bin"/Tidewell.*; do
  [ -f "$f" ] && expected+=("$programs/$(basename "$f")")
done
for f in "${expected[@]}"; do
  [ -f "$stage/$f" ] || fail "the staged installation lacks $f"
done
for f in usr/bin/tidewell "$programs/Tidewell" "$programs/Beaconry" "$programs/Flashpost"; do
  [ -x "$stage/$f" ] || fail "$f is not executable"
done
cmp -s "$bin/AT76C510.mib" "$stage/$programs/AT76C510.mib" || fail "the installed MIB file differs"
# Nothing of the programs or the MIB file lands on the PATH itself.
for f in Tidewell Beaconry Flashpost AT76C510.mib ap-sim; do
  [ -e "$stage/usr/bin/$f" ] && fail "usr/bin/$f installed: the programs belong in the program folder"
done
for f in "$stage"/usr/bin/Tidewell.*; do
  [ -e "$f" ] && fail "${f#$stage/} installed: language files belong in the program folder"
done
desktop="$stage/usr/share/applications/kavo-tidewell.desktop"
grep -qx 'Exec="/usr/bin/tidewell"' "$desktop" || fail "desktop entry: Exec is not the launcher"
grep -qx "Path=/usr/lib/kavo-tidewell" "$desktop" || fail "desktop entry: Path is not the program folder"
grep -qx "Icon=kavo-tidewell" "$desktop" || fail "desktop entry: no icon"
grep -q "^Keywords=." "$desktop" || fail "desktop entry: no Keywords"
# The class of the wizard's window (its WM_CLASS), so that the desktop ties
# the window to the entry.
grep -qx "StartupWMClass=Tidewell" "$desktop" || fail "desktop entry: StartupWMClass is not the window's class"
# The licence: Apache-2.0 in Debian's machine-readable copyright file and in
# the AppStream metadata.
copyright="$stage/usr/share/doc/kavo-tidewell/copyright"
grep -qx "License: Apache-2.0" "$copyright" || fail "the copyright file does not name Apache-2.0"
grep -q "all rights reserved" -i "$copyright" && fail "the copyright file still reserves all rights"
grep -q "<project_license>Apache-2.0</project_license>" "$stage/usr/share/metainfo/example.kavo.tidewell.metainfo.xml" ||
  fail "the AppStream metadata names no project_license Apache-2.0"

# The launcher answers --help and --version itself (the wizard takes no
# arguments), on standard output with exit 0: here from a copy with no
# wizard beside it, which could not start one.
mkdir -p "$work/lone/bin"
cp "$stage/usr/bin/tidewell" "$work/lone/bin/tidewell"
out=$("$work/lone/bin/tidewell" --help 2>"$work/launcher.err"); rc=$?
[ $rc -eq 0 ] || fail "tidewell --help exits with $rc"
grep -q "^Usage: tidewell" <<<"$out" || fail "tidewell --help prints no usage on standard output: $out"
[ -s "$work/launcher.err" ] && fail "tidewell --help writes to standard error: $(cat "$work/launcher.err")"
out=$("$work/lone/bin/tidewell" --version 2>"$work/launcher.err"); rc=$?
[ $rc -eq 0 ] || fail "tidewell --version exits with $rc"
version=$(sed -n 's/^project(KavoApUpgrade VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ "$out" = "tidewell $version" ] || fail "tidewell --version prints \"$out\", not \"tidewell $version\""
"$work/lone/bin/tidewell" >/dev/null 2>&1 && fail "the launcher without a wizard beside it succeeds"
# kavo-reg: the usage asked for is output, not an error.
out=$("$stage/usr/bin/kavo-reg" --help 2>"$work/kavo-reg.err"); rc=$?
[ $rc -eq 0 ] || fail "kavo-reg --help exits with $rc"
grep -q "^Usage:" <<<"$out" || fail "kavo-reg --help prints no usage on standard output"
[ -s "$work/kavo-reg.err" ] && fail "kavo-reg --help writes to standard error"
# kavo-upgrade: the same for its usage and version.
out=$("$stage/usr/bin/kavo-upgrade" --help 2>"$work/kavo-upgrade.err"); rc=$?
[ $rc -eq 0 ] || fail "kavo-upgrade --help exits with $rc"
grep -q "^Usage:" <<<"$out" || fail "kavo-upgrade --help prints no usage on standard output"
[ -s "$work/kavo-upgrade.err" ] && fail "kavo-upgrade --help writes to standard error"
out=$("$stage/usr/bin/kavo-upgrade" --version); rc=$?
[ $rc -eq 0 ] && [ "$out" = "kavo-upgrade $version" ] || fail "kavo-upgrade --version prints \"$out\" (exit $rc)"
for tool in desktop-file-validate appstreamcli lintian; do
  command -v $tool >/dev/null || { fail "$tool is missing (scripts/setup --tests installs it)"; exit 1; }
done
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
# The metadata, with the desktop entry it names (no network: its URLs are not fetched).
appstreamcli validate-tree --no-net "$stage" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "the AppStream metadata does not validate"; }
grep -E "^[EW]: " "$work/appstream.log" >&2 && fail "appstreamcli reports errors or warnings"
for page in tidewell kavo-reg kavo-upgrade; do
  man -l "$stage/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null | grep . >&2 && fail "man $page warns"
done

# --- 2. the Debian package ---------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack"; exit 1; }
deb=$(ls "$work"/deb/kavo-tidewell_*_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { fail "cpack made no kavo-tidewell .deb"; exit 1; }
echo "package: $(basename "$deb")"

# Debian's conventions: no error and no warning, and no hardening tag of
# any level (some are only informational: -I shows them).
lintian -I --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; rc=$?
grep -v "running with root privileges" "$work/lintian.log"
if [ $rc -eq 0 ] && ! grep -qE "^[EW]: " "$work/lintian.log"; then
  echo "lintian: no errors, no warnings"
else
  fail "lintian reports errors or warnings (exit $rc)"
fi
if grep -qE "^[EWIPX]: [^ ]+: hardening-" "$work/lintian.log"; then
  fail "lintian finds programs built without Debian's hardening flags"
else
  echo "lintian: no hardening tags"
fi
# The hardening itself, apart from what lintian can see (its fortify tag is
# overridden where no call could be fortified): every source of the
# programs compiled with fortify and the strong stack protector, and every
# packaged program position-independent, with full RELRO and the stack
# protector.
src=$(cd "$(dirname "$0")/../.." && pwd)
grep -E '"command": ' "$build/compile_commands.json" |
  grep -E -- "-c ($src|$build)/(apps|engine|common|platform)/" >"$work/compile.txt"
[ -s "$work/compile.txt" ] || fail "no compile commands of the programs in $build/compile_commands.json"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror=format-security; do
  missing=$(grep -cv -- " $flag " "$work/compile.txt")
  [ "$missing" -eq 0 ] || fail "$missing sources of the programs are compiled without $flag"
done
dpkg-deb -x "$deb" "$work/hardened"
for exe in usr/lib/kavo-tidewell/Tidewell usr/lib/kavo-tidewell/Beaconry usr/lib/kavo-tidewell/Flashpost usr/bin/kavo-reg usr/bin/kavo-upgrade; do
  f="$work/hardened/$exe"
  dynamic=$(readelf -d "$f"); segments=$(readelf -lW "$f"); symbols=$(readelf --dyn-syms -W "$f")
  grep -q "FLAGS_1.*PIE" <<<"$dynamic" || fail "$exe is not position-independent"
  grep -q "GNU_RELRO" <<<"$segments" || fail "$exe has no RELRO segment"
  grep -qE "BIND_NOW|FLAGS_1.* NOW" <<<"$dynamic" || fail "$exe is not linked with -z now"
  grep -q "__stack_chk_fail" <<<"$symbols" || fail "$exe has no stack protector"
done
# The translated wizard needs CJK glyphs.
dpkg-deb -f "$deb" Recommends | grep -qw fonts-wqy-zenhei || fail "the package does not recommend the CJK fonts"

# The same files as the staged installation.
(cd "$stage" && find . -type f | sed 's|^\./||' | sort) >"$work/staged.txt"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort >"$work/packaged.txt"
diff -u "$work/staged.txt" "$work/packaged.txt" >"$work/files.diff" ||
  { cat "$work/files.diff" >&2; fail "the package's files differ from the staged installation"; }

# Every shared library the programs name (NEEDED) comes from a package in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for exe in Tidewell Beaconry Flashpost kavo-reg; do
  needed=$(objdump -p "$bin/$exe" | awk '$1 == "NEEDED" {print $2}')
  [ -n "$needed" ] || echo "FAIL: no NEEDED entries in $exe" >&2
  ldd "$bin/$exe" | awk -v list="$needed" 'BEGIN {n = split(list, a, "\n"); for (i = 1; i <= n; i++) want[a[i]] = 1}
                                          $2 == "=>" && ($1 in want) {print $3}'
done | sort -u | while read -r lib; do
  real=$(readlink -f "$lib")
  pkg=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$real" 2>/dev/null)
  pkg=${pkg%%:*}
  [ -n "$pkg" ] || { echo "FAIL: no package owns $lib" >&2; exit 1; }
  sed 's/ *([^)]*)//g; s/ *| */\n/g; s/, */\n/g' <<<"$depends" | grep -qxF "$pkg" || { echo "FAIL: Depends lacks $pkg (for $lib)" >&2; exit 1; }
done || fail "the Depends line does not cover the programs' libraries"

# The post-installation step grants the capability or says clearly why not.
dpkg-deb -e "$deb" "$work/control"
postinst="$work/control/postinst"
[ -x "$postinst" ] || fail "the package has no executable postinst"
grep -q "setcap cap_net_bind_service=+ep" "$postinst" || fail "postinst does not grant the port capability"
grep -q '"/usr/lib/kavo-tidewell/Beaconry"' "$postinst" || fail "postinst does not name the installed Beaconry"
if [ ! -e /usr/lib/kavo-tidewell/Beaconry ]; then
  # Without setcap on the PATH: a message naming what to install, success.
  out=$(PATH=/nonexistent /bin/sh "$postinst" configure 2>&1); rc=$?
  [ $rc -eq 0 ] || fail "postinst without setcap fails the installation (exit $rc)"
  grep -q "libcap2-bin" <<<"$out" || fail "postinst without setcap says nothing useful: $out"
  # With setcap but a refusal (here: the file is not there): a message, success.
  if command -v setcap >/dev/null; then
    out=$(/bin/sh "$postinst" configure 2>&1); rc=$?
    [ $rc -eq 0 ] || fail "postinst with a refused setcap fails the installation (exit $rc)"
    grep -q "could not grant Beaconry" <<<"$out" || fail "postinst hides a refused setcap: $out"
  fi
fi

# As root: the step grants the capability to Beaconry (here the package's own
# copy, unpacked, named in place of the installed path).
if [ "$(id -u)" -eq 0 ] && command -v setcap >/dev/null; then
  dpkg-deb -x "$deb" "$work/granted"
  sed "s|\"/usr/lib/kavo-tidewell/Beaconry\"|\"$work/granted/usr/lib/kavo-tidewell/Beaconry\"|" \
    "$postinst" >"$work/postinst-granted"
  out=$(/bin/sh "$work/postinst-granted" configure 2>&1); rc=$?
  [ $rc -eq 0 ] || fail "postinst failed (exit $rc): $out"
  [ -z "$out" ] || fail "postinst complained although it could grant the capability: $out"
  getcap "$work/granted/usr/lib/kavo-tidewell/Beaconry" | grep -q cap_net_bind_service ||
    fail "postinst did not grant Beaconry cap_net_bind_service"
fi

# --- 3. the unpacked package's launcher, its wizard and its AP search --------
if [ "$(id -u)" -ne 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "the launcher check needs root (network namespaces); skipped"
  [ $failures -eq 0 ] && exit 77
  exit 1
fi
for tool in Xvfb xdotool xwininfo; do
  command -v $tool >/dev/null || { fail "$tool is missing (scripts/setup --tests installs it)"; exit 1; }
done
root="$work/root"
dpkg-deb -x "$deb" "$root"

# A PC and an AP in namespaces of their own.
kavo_lab_sweep
tag="kvp$$"
{ kavo_lab_init "$tag" && kavo_lab_host pc 10.78.0.1 && kavo_lab_host ap 10.78.0.11 --no-default-route; } ||
  { fail "could not build the network"; exit 1; }
pc="$tag-pc" ap="$tag-ap"

# A whole simulated AP (SNMP agent and TFTP receiver), as the other labs have it.
ip netns exec "$ap" "$bin/ap-sim" ap --address 10.78.0.11 --description "KAVO AP firmwareV1.4.2 packaged" \
  >"$work/agent.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q READY "$work/agent.log" && break; sleep 0.1; done
grep -q READY "$work/agent.log" || { cat "$work/agent.log" >&2; fail "the simulated AP did not start"; exit 1; }

kavo_xvfb_start "$work" || { fail "Xvfb did not start"; exit 1; }
export DISPLAY=$KAVO_DISPLAY
mkdir -p "$work/config" "$work/tmp" "$work/elsewhere"

# From another current folder, as a user starting it from a shell would.
(cd "$work/elsewhere" && exec ip netns exec "$pc" env QT_QPA_PLATFORM=xcb \
   XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" "$root/usr/bin/tidewell") >"$work/wizard.log" 2>&1 &
wizard=$!
pids+=($wizard)

window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
wait_window() {
  for _ in $(seq 100); do w=$(window "$1"); [ -n "$w" ] && { echo "$w"; return 0; }; sleep 0.1; done
  return 1
}
main=$(wait_window "KAVO WLAN Tidewell") || { cat "$work/wizard.log" >&2; fail "the launcher showed no wizard"; exit 1; }
cwd=$(readlink "/proc/$wizard/cwd" 2>/dev/null)   # ip netns exec and the launcher exec it
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --window "$main" alt+n     # Next: the AP search
if wait_window "AP List" >/dev/null; then
  found=$(XDG_CONFIG_HOME="$work/config" "$bin/kavo-reg" query 'HKCU\Software\KAVO\Tidewell' /v ApIpAddress 2>&1)
  grep -q "10.78.0.11" <<<"$found" || fail "the AP search did not find the simulated AP: $found"
  [ -n "${KAVO_SCREENSHOT_DIR:-}" ] && import -window root "$KAVO_SCREENSHOT_DIR/package-aplist.png"
else
  fail "no AP List after Next (the wizard did not find or run Beaconry)"
  cat "$work/wizard.log" >&2
fi
echo "wizard's current folder: ${cwd:-unknown}"
[ -z "$cwd" ] || [ "$cwd" = "$root/usr/lib/kavo-tidewell" ] || fail "the wizard runs in $cwd, not its program folder"

[ $failures -eq 0 ] && echo "package test passed"
[ $failures -eq 0 ]
