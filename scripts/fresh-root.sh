# Shared by the scripts that prove something on a fresh Debian 12 machine (scripts/check-fresh.sh,
# packaging/check-deb-fresh.sh): making a minimal root with debootstrap, mounting what programs in
# it need, and taking it all down again. Source it; needs root. The package mirror is whatever this
# machine's own apt configuration names, so no archive address is written here.
#
#   PRX472_FRESH_CACHE   folder for a tarball of the bare base system, reused for a week so that
#                        repeated runs skip debootstrap (default /var/cache/prx472; empty: none).
#                        It holds debootstrap's minimal system only: everything the project needs
#                        is still installed by the project's own set-up inside each new root.

fresh_suite=bookworm

# Prints the machine's Debian 12 apt sources as one-line entries, "deb URI SUITE COMPONENT...",
# from the deb822 files (/etc/apt/sources.list.d/*.sources) and the one-line files (sources.list,
# sources.list.d/*.list). Only enabled binary entries of bookworm and its -updates, -security and
# other companion suites; options such as [signed-by=...] are left out, since the fresh root
# trusts the Debian archive keys of its own keyring package.
fresh_root_sources() {
  local etc=${PRX472_APT_ETC:-/etc/apt}
  {
    local f
    for f in "$etc"/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      # Paragraphs are separated by blank lines; continuation lines (leading blank) belong to the
      # field before them, which for the fields read here never happens in practice.
      awk '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && enabled != "no")
            for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print "deb", uri[u], suite[s], comps
          types = ""; enabled = ""; comps = ""; nu = 0; ns = 0
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ { next }
        {
          key = tolower($1); sub(/:$/, "", key)
          value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
          if (key == "types") types = value
          else if (key == "enabled") enabled = tolower(value)
          else if (key == "uris") nu = split(value, uri, /[ \t]+/)
          else if (key == "suites") ns = split(value, suite, /[ \t]+/)
          else if (key == "components") comps = value
        }
        END { flush() }' "$f"
    done
    for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk '
        { sub(/#.*/, "") }
        $1 != "deb" { next }
        {
          # Drop the options: "[a=b c=d]" may contain blanks.
          line = $0; sub(/^[ \t]*deb[ \t]+/, "", line); sub(/[ \t]+$/, "", line)
          if (line ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", line)
          n = split(line, w, /[ \t]+/)
          if (n >= 3) { out = "deb " w[1] " " w[2]; for (i = 3; i <= n; i++) out = out " " w[i]; print out }
        }' "$f"
    done
  } | awk -v suite="$fresh_suite" '($3 == suite || index($3, suite "-") == 1) && !seen[$0]++'
}

# Prints the mirror that holds the main suite itself: the one debootstrap needs.
fresh_root_mirror() {
  fresh_root_sources | awk -v suite="$fresh_suite" '$3 == suite { print $2; exit }'
}

# Makes a minimal Debian 12 root in the empty folder $1 (debootstrap --variant=minbase: essential
# and required packages, apt, nothing else) plus the extra packages $2 (comma-separated), with the
# machine's sources, its name resolution, and the C.UTF-8 locale that an installed Debian 12 sets.
fresh_root_create() {
  local root=$1 include=${2:-} mirror cache=${PRX472_FRESH_CACHE-/var/cache/prx472} tarball= reuse=0
  mirror=$(fresh_root_mirror)
  if [ -z "$mirror" ]; then
    echo "FAIL: no '$fresh_suite' source in the apt configuration (${PRX472_APT_ETC:-/etc/apt})" >&2
    return 1
  fi
  # apt in the root needs the certificates to reach a mirror over https.
  case $mirror in https:*) include=${include:+$include,}ca-certificates ;; esac
  if [ -n "$cache" ]; then
    tarball=$cache/$fresh_suite-minbase-$(printf '%s %s' "$mirror" "$include" | sha256sum | cut -c1-16).tar
    [ -n "$(find "$tarball" -mtime -7 2>/dev/null)" ] && reuse=1
  fi
  if [ "$reuse" = 1 ]; then
    echo "== bare $fresh_suite base from $tarball"
    tar -xpf "$tarball" -C "$root" --numeric-owner || return 1
  else
    echo "== debootstrap --variant=minbase $fresh_suite into $root"
    debootstrap --variant=minbase ${include:+--include=$include} "$fresh_suite" "$root" "$mirror" \
      >"$root.debootstrap.log" 2>&1 || { tail -20 "$root.debootstrap.log" >&2; return 1; }
    rm -f "$root.debootstrap.log"
    if [ -n "$tarball" ]; then
      mkdir -p "$cache"
      tar -cpf "$tarball.$$" -C "$root" --numeric-owner . && mv -f "$tarball.$$" "$tarball" \
        || rm -f "$tarball.$$"
    fi
  fi
  chmod 0755 "$root"  # a folder from mktemp -d is 0700, and users must reach their /
  fresh_root_sources >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$(hostname)" >"$root/etc/hosts"
  echo LANG=C.UTF-8 >"$root/etc/default/locale"
}

# Mounts what programs in the root expect: /proc, /sys, /dev with /dev/pts, and a private /dev/shm.
fresh_root_mount() {
  local root=$1
  mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
  mountpoint -q "$root/sys" || mount -t sysfs -o ro sysfs "$root/sys"
  mountpoint -q "$root/dev" || mount --bind /dev "$root/dev"
  mountpoint -q "$root/dev/pts" || mount --bind /dev/pts "$root/dev/pts"
  mountpoint -q "$root/dev/shm" || mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}

# Ends the processes still running inside the root, unmounts everything below it (deepest first)
# and, with "remove" as $2, deletes it.
fresh_root_release() {
  local root=$1 p m pids=()
  [ -n "$root" ] && [ -d "$root" ] || return 0
  root=$(cd "$root" && pwd -P)
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
  done
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null
    sleep 1
    kill -KILL "${pids[@]}" 2>/dev/null
  fi
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m"; done
  if [ "${2:-}" = remove ]; then
    if awk -v r="$root" '$5 == r || index($5, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
      echo "FAIL: $root still has mounts; not removed" >&2
      return 1
    fi
    rm -rf --one-file-system "$root"
  fi
}
