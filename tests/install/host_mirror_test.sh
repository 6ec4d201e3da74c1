#!/usr/bin/env bash
# scripts/host-mirror.sh on small /etc/apt trees: the one-line form alone (as
# debootstrap leaves it), the deb822 form alone, both, and the entries that
# must be passed over.
# usage: host_mirror_test.sh HOST_MIRROR
set -uo pipefail
mirror=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case NAME EXPECTED then FILE=TEXT pairs, FILE relative to /etc/apt.
case_() {
  local name=$1 expected=$2 root=$work/$1; shift 2
  mkdir -p "$root/etc/apt/sources.list.d"
  while [ $# -gt 0 ]; do printf '%b' "${1#*=}" >"$root/etc/apt/${1%%=*}"; shift; done
  local got status=0
  got=$(bash "$mirror" "$root" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ "$got" != "$expected" ]; then
    echo "FAIL $name: got '$got' (exit $status), expected '$expected'"; failed=1
  fi
}

deb822='Types: deb\nURIs: http://mirror.example/debian/\nSuites: bookworm\nComponents: main\n'
security='Types: deb\nURIs: http://security.example/debian-security\nSuites: bookworm-security\n\n'
case_ "nothing" http://deb.debian.org/debian
case_ "one-line only" http://ftp.example.org/debian \
  "sources.list=deb http://ftp.example.org/debian bookworm main\n"
case_ "deb822 only" http://mirror.example/debian "sources.list.d/debian.sources=$deb822"
case_ "sources.list first" http://ftp.example.org/debian \
  "sources.list=deb http://ftp.example.org/debian bookworm main\n" "sources.list.d/debian.sources=$deb822"
case_ "security stanza first" http://mirror.example/debian "sources.list.d/debian.sources=$security$deb822"
case_ "options, comments and deb-src" https://ftp.example.org/debian \
  "sources.list=# deb http://old.example/debian bookworm main\ndeb-src http://src.example/debian bookworm main\ndeb [ arch=amd64 signed-by=/k.gpg ] https://ftp.example.org/debian// bookworm main\n"
case_ "disabled and source-only stanzas" http://third.example/debian \
  "sources.list.d/a.sources=Types: deb\nURIs: http://off.example/debian\nEnabled: no\n\nTypes: deb-src\nURIs: http://src.example/debian\n\nTypes: deb deb-src\nURIs: http://third.example/debian\n"
case_ "a stanza at a file's end" http://last.example/debian \
  "sources.list.d/a.sources=Types: deb\nURIs: http://last.example/debian" \
  "sources.list.d/b.sources=Types: deb\nURIs: http://next.example/debian\n"
case_ "no Debian archive" http://deb.debian.org/debian \
  "sources.list=deb https://packages.example.com/apt stable main\n"
exit "$failed"
