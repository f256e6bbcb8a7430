# Shell helpers of the scripts, benchmarks and script tests; sourced, never run:
#   . "$repo/scripts/lib.sh"
#
# Networks of network namespaces (root), built by the tests' own lab harness
# through its command, netlab (built with the programs into build/bin; set
# KAVO_NETLAB or KAVO_BIN_DIR to take another): a switch namespace with a
# bridge and hosts joined to it by veth pairs, so that nothing touches this
# machine's own network. Every namespace is named "<tag>-<host>", where the
# tag is "kv", a letter and the process id of the script that made it
# ("kvd1234"):
#   kavo_lab_sweep                    namespaces of scripts that no longer run
#   kavo_lab_init TAG                 the switch namespace TAG-sw, the segment "lan"
#   kavo_lab_segment SEGMENT          another segment (a bridge of its own)
#   kavo_lab_host NAME ADDRESS [--no-default-route] [--segment SEGMENT]
#   kavo_lab_link NAME SEGMENT ADDRESS   another link of a host (eth1, ...)
#   kavo_lab_hosts_file NAME LINE...  /etc/netns/TAG-NAME/hosts
#   kavo_lab_teardown                 ends every process in the namespaces, removes them
#   kavo_lab_remove TAG               the same for the lab TAG (one a killed script left)
# The machine folder (root):
#   kavo_machine_folder CACHE         the folder fixed at build time (CMakeCache.txt)
#   kavo_with_machine_folder FOLDER FIXED COMMAND...   FOLDER in place of FIXED
# Servers and displays:
#   kavo_peer NAME                    the path of a server unpacked by scripts/peers
#   kavo_vsftpd_conf FILE ROOT ADDRESS PORT [LINE...]
#   kavo_xvfb_start FOLDER            sets KAVO_DISPLAY and KAVO_XVFB_PID
#   kavo_xvfb_stop
# Waiting and making data:
#   kavo_wait_for FILE TEXT [SECONDS]
#   kavo_wait_tcp ADDRESS PORT [SECONDS] [NETNS]
#   kavo_random_file FILE BYTES
#   kavo_crc32_signed FILE            the CRC-32 as a firmware list states it

KAVO_LAB_TAG=""

# The lab harness's command.
kavo_netlab() {
  local netlab=${KAVO_NETLAB:-${KAVO_BIN_DIR:-$(dirname "${BASH_SOURCE[0]}")/../build/bin}/netlab}
  if [ ! -x "$netlab" ]; then
    echo "kavo_netlab: no netlab at $netlab (it is built with the programs: cmake --build build --target netlab)" >&2
    return 1
  fi
  "$netlab" "$@"
}

# Runs a command in a namespace when one is named, else here.
kavo_in_ns() {  # namespace|"" command...
  local ns=$1; shift
  if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

# Removes what labs of scripts that were killed before they could clean up
# left behind: the namespaces (and what runs in them) whose tag names a
# process that no longer runs.
kavo_lab_sweep() { kavo_netlab sweep; }

kavo_lab_init() {  # tag
  KAVO_LAB_TAG=$1
  kavo_netlab create "$1"
}

kavo_lab_segment() { kavo_netlab segment "$KAVO_LAB_TAG" "$@"; }  # segment

# A link of a host on a segment: the next ethN, ADDRESS/24 (the route to its
# own subnet only).
kavo_lab_link() { kavo_netlab link "$KAVO_LAB_TAG" "$@"; }  # name segment address

# A host with eth0 on the segment "lan" (or the one named), ADDRESS/24 and
# (unless told otherwise) the default route through eth0, so that the
# limited broadcast leaves by it. The host gets a resolver file of its own
# with no name server: no name is ever asked outside the lab.
kavo_lab_host() { kavo_netlab host "$KAVO_LAB_TAG" "$@"; }  # name address [--no-default-route] [--segment segment]

kavo_lab_hosts_file() { kavo_netlab hosts-file "$KAVO_LAB_TAG" "$@"; }  # name line...

kavo_lab_teardown() {
  [ -n "$KAVO_LAB_TAG" ] || return 0
  kavo_netlab remove "$KAVO_LAB_TAG" && KAVO_LAB_TAG=""
}

kavo_lab_remove() { kavo_netlab remove "$1"; }  # tag

# The machine folder a build fixed (the HKEY_LOCAL_MACHINE store and the
# machine's trusted keys), from its CMakeCache.txt; the default without one.
kavo_machine_folder() {  # cache
  local f
  f=$(sed -n 's/^KAVO_MACHINE_FOLDER:[A-Z]*=//p' "$1" 2>/dev/null | head -n1)
  echo "${f:-/etc/xdg/KAVO}"
}

# Runs a command in a mount namespace of its own in which FOLDER is bound
# over the fixed machine folder FIXED (made empty when missing: the mount
# point): the programs find the policy and keys of FOLDER, and
# this machine's own are never read or written. The namespace's mounts are
# private: nothing of it is seen outside.
kavo_with_machine_folder() {  # folder fixed command...
  local folder=$1 fixed=$2
  shift 2
  [ -d "$fixed" ] || mkdir -p -m 0755 -- "$fixed" || return 1
  unshare --mount --propagation private -- \
    sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh "$folder" "$fixed" "$@"
}

# vsftpd for anonymous reading of ROOT on ADDRESS:PORT, in the foreground, in
# both data connection modes; more "name=value" lines may follow. The
# folder vsftpd needs empty is made beside FILE. The configuration is the
# tests' own (netlab vsftpd-conf).
kavo_vsftpd_conf() {  # file root address port [line...]
  local file=$1 root=$2 address=$3 port=$4; shift 4
  local empty
  empty="$(dirname "$file")/vsftpd-empty"
  mkdir -p "$empty" && chmod 755 "$empty" || return 1
  kavo_netlab vsftpd-conf "$root" "$address" "$port" "$empty" "$@" >"$file"
}

# The path of the server NAME (vsftpd, in.tftpd, snmpd, ftp-proxy) that
# scripts/peers unpacked into KAVO_PEERS_DIR (default: the peers/ folder
# beside KAVO_BIN_DIR's bin/); never the machine's own copy. Fails naming
# the command that unpacks it.
kavo_peer() {  # name
  local dir=${KAVO_PEERS_DIR:-${KAVO_BIN_DIR:+$KAVO_BIN_DIR/../peers}}
  if [ -z "$dir" ]; then
    echo "kavo_peer: set KAVO_PEERS_DIR or KAVO_BIN_DIR" >&2
    return 1
  fi
  if [ ! -x "$dir/usr/sbin/$1" ]; then
    echo "$1 is not unpacked in $dir: run scripts/peers $(dirname "$dir")" >&2
    return 1
  fi
  echo "$dir/usr/sbin/$1"
}

# Starts a private X server (1024x768, no TCP) on this machine's network
# namespace (one inside another namespace would pick display numbers that
# are taken here); its display (":N") goes to KAVO_DISPLAY, its process id
# to KAVO_XVFB_PID. Clients inside the lab's namespaces reach it through its
# socket file. -noreset: it outlives its clients, one after another.
kavo_xvfb_start() {  # folder
  local fd_file="$1/xvfb-display"
  rm -f "$fd_file"
  # Started straight from this shell, not from a subshell: the process id is
  # Xvfb's own, and it leads its own process group.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fd_file" >/dev/null 2>&1 </dev/null &
  KAVO_XVFB_PID=$!
  for _ in $(seq 250); do [ -s "$fd_file" ] && break; sleep 0.02; done
  [ -s "$fd_file" ] || { KAVO_XVFB_PID=""; return 1; }
  KAVO_DISPLAY=":$(head -n1 "$fd_file")"
}

kavo_xvfb_stop() {
  [ -n "${KAVO_XVFB_PID:-}" ] || return 0
  kill "$KAVO_XVFB_PID" 2>/dev/null
  wait "$KAVO_XVFB_PID" 2>/dev/null
  KAVO_XVFB_PID=""
}

# Waits until FILE holds TEXT (a fixed string); whether it did.
kavo_wait_for() {  # file text [seconds]
  local i
  for i in $(seq $((${3:-10} * 20))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Waits until a TCP port accepts connections (inside NETNS when named).
kavo_wait_tcp() {  # address port [seconds] [netns]
  local i
  for i in $(seq $((${3:-10} * 10))); do
    kavo_in_ns "${4:-}" bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

kavo_random_file() {  # file bytes
  head -c "$2" /dev/urandom >"$1"
}

# The CRC-32 of a file as a signed 32-bit decimal number (gzip's trailer
# holds it, little-endian).
kavo_crc32_signed() {  # file
  local u
  u=$(gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tu4 | tr -d ' ')
  [ "$u" -ge 2147483648 ] && u=$((u - 4294967296))
  echo "$u"
}
