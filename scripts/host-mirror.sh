#!/usr/bin/env bash
# Prints the Debian archive this machine installs from: the first binary
# ("deb") entry of APT's sources whose URI ends in /debian, in either form
# (one-line sources.list and *.list, deb822 *.sources), else Debian's own.
# ROOT is the system whose /etc/apt is read (default /).
# usage: scripts/host-mirror.sh [ROOT]
set -euo pipefail
apt=${1:-}/etc/apt
files=()
for file in "$apt/sources.list" "$apt"/sources.list.d/*.list "$apt"/sources.list.d/*.sources; do
  [ -f "$file" ] && files+=("$file")
done

mirror=""
if [ ${#files[@]} -gt 0 ]; then
  mirror=$(awk '
    function consider(uri) {
      if (uri ~ /^https?:\/\/[^ ]*\/debian\/*$/) { sub(/\/+$/, "", uri); print uri; found = 1; exit }
    }
    # A deb822 stanza ends at a blank line or at the end of its file.
    function end_stanza(   n, i, uri) {
      if (binary && enabled) { n = split(uris, uri, " "); for (i = 1; i <= n; i++) consider(uri[i]) }
      binary = 0; enabled = 1; uris = ""
    }
    FNR == 1 { end_stanza() }
    /^[ \t]*#/ { next }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { end_stanza(); next }
      field = tolower($1)
      if (field == "types:") { for (i = 2; i <= NF; i++) if ($i == "deb") binary = 1 }
      else if (field == "uris:") { for (i = 2; i <= NF; i++) uris = uris " " $i }
      else if (field == "enabled:") enabled = tolower($2) != "no"
      next
    }
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      consider($i)
    }
    END { if (!found) end_stanza() }
  ' "${files[@]}")
fi
echo "${mirror:-http://deb.debian.org/debian}"
