# Shell helpers of the scripts, benchmarks and script tests; sourced, never run:
#   . "$repo/scripts/lib.sh"
#
# Networks of network namespaces (root): a switch namespace with a bridge and
# hosts joined to it by veth pairs, so that nothing touches this machine's
# own network. Every namespace is named "<tag>-<host>", where the tag is two
# to three letters and the process id of the script that made it ("kvd1234"):
#   kavo_lab_sweep                    namespaces of scripts that no longer run
#   kavo_lab_init TAG                 the switch namespace TAG-sw, the segment "lan"
#   kavo_lab_segment SEGMENT          another segment (a bridge of its own)
#   kavo_lab_host NAME ADDRESS [--no-default-route] [--segment SEGMENT]
#   kavo_lab_link NAME SEGMENT ADDRESS   another link of a host (eth1, ...)
#   kavo_lab_hosts_file NAME LINE...  /etc/netns/TAG-NAME/hosts
#   kavo_lab_teardown                 ends every process in the namespaces, removes them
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
KAVO_LAB_NAMESPACES=()
declare -gA KAVO_LAB_BRIDGES=()
KAVO_LAB_LINKS=0

# Runs a command in a namespace when one is named, else here.
kavo_in_ns() {  # namespace|"" command...
  local ns=$1; shift
  if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

# Ends the processes inside a namespace, then removes it with its files.
kavo_ns_remove() {  # namespace
  local pids
  pids=$(ip netns pids "$1" 2>/dev/null)
  if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null
    for _ in $(seq 20); do
      pids=$(ip netns pids "$1" 2>/dev/null)
      [ -z "$pids" ] && break
      sleep 0.1
    done
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  fi
  ip netns del "$1" 2>/dev/null
  rm -rf "/etc/netns/$1"
}

# Removes what labs of scripts that were killed before they could clean up
# left behind: the namespaces (and what runs in them) whose tag names a
# process that no longer runs.
kavo_lab_sweep() {
  local name pid
  for name in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    [[ "$name" =~ ^kv[a-z]([0-9]+)-[a-z0-9]+$ ]] || continue
    pid=${BASH_REMATCH[1]}
    kill -0 "$pid" 2>/dev/null && continue
    kavo_ns_remove "$name"
  done
}

kavo_lab_init() {  # tag
  KAVO_LAB_TAG=$1
  KAVO_LAB_NAMESPACES=()
  KAVO_LAB_BRIDGES=()
  KAVO_LAB_LINKS=0
  ip netns add "$1-sw" || return 1
  KAVO_LAB_NAMESPACES+=("$1-sw")
  ip -n "$1-sw" link set lo up &&
  kavo_lab_segment lan
}

kavo_lab_segment() {  # segment
  local br="br${#KAVO_LAB_BRIDGES[@]}"
  ip -n "$KAVO_LAB_TAG-sw" link add "$br" type bridge &&
  ip -n "$KAVO_LAB_TAG-sw" link set "$br" up &&
  KAVO_LAB_BRIDGES[$1]=$br
}

# A link of a host on a segment: the next ethN, ADDRESS/24 (the route to its
# own subnet only).
kavo_lab_link() {  # name segment address
  local ns="$KAVO_LAB_TAG-$1" br=${KAVO_LAB_BRIDGES[$2]:-} link="k$$n$KAVO_LAB_LINKS" n
  [ -n "$br" ] || { echo "kavo_lab_link: no segment $2" >&2; return 1; }
  KAVO_LAB_LINKS=$((KAVO_LAB_LINKS + 1))
  n=$(ip -n "$ns" -o link show | grep -c ': eth[0-9]*[@:]')
  ip link add "${link}a" netns "$ns" type veth peer name "${link}b" netns "$KAVO_LAB_TAG-sw" &&
  ip -n "$ns" link set "${link}a" name "eth$n" &&
  ip -n "$KAVO_LAB_TAG-sw" link set "${link}b" master "$br" &&
  ip -n "$KAVO_LAB_TAG-sw" link set "${link}b" up &&
  ip -n "$ns" link set "eth$n" up &&
  ip -n "$ns" addr add "$3/24" dev "eth$n"
}

# A host with eth0 on the segment "lan" (or the one named), ADDRESS/24 and
# (unless told otherwise) the default route through eth0, so that the
# limited broadcast leaves by it. The host gets a resolver file of its own
# with no name server: no name is ever asked outside the lab.
kavo_lab_host() {  # name address [--no-default-route] [--segment segment]
  local ns="$KAVO_LAB_TAG-$1" address=$2 default=1 segment=lan
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --no-default-route) default=0 ;;
      --segment) segment=$2; shift ;;
      *) echo "kavo_lab_host: unknown option $1" >&2; return 1 ;;
    esac
    shift
  done
  ip netns add "$ns" || return 1
  KAVO_LAB_NAMESPACES+=("$ns")
  mkdir -p "/etc/netns/$ns" && printf 'options attempts:1 timeout:1\n' >"/etc/netns/$ns/resolv.conf" &&
  ip -n "$ns" link set lo up &&
  kavo_lab_link "${ns#"$KAVO_LAB_TAG-"}" "$segment" "$address" || return 1
  [ $default -eq 0 ] || ip -n "$ns" route add default dev eth0
}

kavo_lab_hosts_file() {  # name line...
  local ns="$KAVO_LAB_TAG-$1"; shift
  mkdir -p "/etc/netns/$ns" && printf '%s\n' "$@" >"/etc/netns/$ns/hosts"
}

kavo_lab_teardown() {
  local n
  for n in "${KAVO_LAB_NAMESPACES[@]}"; do kavo_ns_remove "$n"; done
  KAVO_LAB_NAMESPACES=()
}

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
# folder vsftpd needs empty is made beside FILE. Anonymous sessions run as
# daemon, whose home exists (vsftpd enters it first; the ftp user of Debian's
# package exists only where the package is installed), the helper as nobody.
kavo_vsftpd_conf() {  # file root address port [line...]
  local file=$1 root=$2 address=$3 port=$4; shift 4
  local empty
  empty="$(dirname "$file")/vsftpd-empty"
  mkdir -p "$empty" && chmod 755 "$empty" || return 1
  {
    printf '%s\n' listen=YES listen_ipv6=NO "listen_address=$address" "listen_port=$port" background=NO \
      anonymous_enable=YES no_anon_password=YES "anon_root=$root" local_enable=NO write_enable=NO \
      anon_upload_enable=NO anon_mkdir_write_enable=NO dirmessage_enable=NO connect_from_port_20=NO \
      port_enable=YES pasv_enable=YES seccomp_sandbox=NO "secure_chroot_dir=$empty" xferlog_enable=NO \
      ftp_username=daemon nopriv_user=nobody
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
  } >"$file"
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
