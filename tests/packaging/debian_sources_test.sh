#!/usr/bin/env bash
# The fresh-root scripts take their Debian mirror from the machine's apt sources: checks the
# reading of deb822 and one-line files on a made-up /etc/apt.
#   debian_sources_test.sh SOURCE_DIR
set -uo pipefail
. "$1/scripts/fresh-root.sh"
etc=$(mktemp -d)
trap 'rm -rf "$etc"' EXIT
export PRX472_APT_ETC=$etc
failed=0
expect() {  # expect WHAT WANTED GOT
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"; diff <(echo "$2") <(echo "$3") | sed 's/^/    /'; failed=1
  fi
}

mkdir -p "$etc/sources.list.d"
expect "no sources at all" "" "$(fresh_root_sources)"
expect "no mirror without sources" "" "$(fresh_root_mirror)"

cat >"$etc/sources.list.d/debian.sources" <<'EOF'
# A comment before the first paragraph
Types: deb deb-src
URIs: file:/srv/a file:/srv/b
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 Suites: not-a-field
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: file:/srv/sources-only
Suites: bookworm
Components: main

Types: deb
URIs: file:/srv/off
Suites: bookworm
Components: main
Enabled: no

types: deb
uris: file:/srv/security
suites: bookworm-security
components: main
EOF
cat >"$etc/sources.list.d/other.sources" <<'EOF'
Types: deb
URIs: file:/srv/next
Suites: trixie
Components: main
EOF
cat >"$etc/sources.list.d/vendor.sources.disabled" <<'EOF'
Types: deb
URIs: file:/srv/disabled
Suites: bookworm
Components: main
EOF
cat >"$etc/sources.list" <<'EOF'
# deb file:/srv/commented bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/x.gpg] file:/srv/c bookworm main non-free-firmware # the last one
deb-src file:/srv/c bookworm main
deb file:/srv/a bookworm main contrib
deb file:/srv/old bullseye main
EOF
cat >"$etc/sources.list.d/extra.list" <<'EOF'
deb file:/srv/d bookworm-backports main
EOF

expect "sources" "deb file:/srv/a bookworm main contrib
deb file:/srv/a bookworm-updates main contrib
deb file:/srv/b bookworm main contrib
deb file:/srv/b bookworm-updates main contrib
deb file:/srv/security bookworm-security main
deb file:/srv/c bookworm main non-free-firmware
deb file:/srv/d bookworm-backports main" "$(fresh_root_sources)"
expect "mirror: the first source of the main suite" "file:/srv/a" "$(fresh_root_mirror)"

rm "$etc/sources.list.d/debian.sources"
expect "mirror from a one-line file" "file:/srv/c" "$(fresh_root_mirror)"

[ "$failed" -eq 0 ] && echo "ok: apt sources read"
exit "$failed"
