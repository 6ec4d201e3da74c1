#!/usr/bin/env bash
# The README's two commands on a fresh Debian 12, as a new user meets them:
# a minimal debootstrap (from the archive this machine installs from) with
# only git and make added, root, no other user; the committed HEAD cloned
# into it, as CI would. It runs as a chroot with /proc, /sys, /dev and /run
# (the QEMU guests and the booted-container test run inside it). First
# `make run`, up to the line that says where the panel is served over VNC
# (there is no display), then SIGTERM, which the panel takes as Exit; then
# `make test`. Prints what each install added to the disk and the tail of
# `make test`. Takes long: it is not part of `make test`.
# usage: scripts/fresh-machine-test.sh [--keep]   (--keep: leave build-fresh/ for a look)
set -eEuo pipefail
cd "$(dirname "$0")/.."
top=$PWD
dir=$top/build-fresh
root=$dir/bookworm
keep=${1:-}
cpus=8  # the CPUs it may use: nproc inside says so, and make -j follows
run_deadline=3600  # seconds for make run to build and serve the panel

step="start"
trap '[ "$BASH_SUBSHELL" -gt 0 ] || echo "fresh-machine-test: failed at: $step (line $LINENO: $BASH_COMMAND)" >&2' ERR
begin() { step=$*; echo "== $*"; }
fail() { echo "fresh-machine-test: $step: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine-test: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-machine-test: needs debootstrap (make deps)" >&2; exit 1; }

mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -R -l "${mounts[i]}" 2>/dev/null || true
  done
  mounts=()
}
# The host's /dev and /sys are mounted inside: never remove through a mount.
mounted_under() { findmnt -rn -o TARGET | grep -q "^$1\(/\|\$\)"; }
remove_machine() { ! mounted_under "$dir" && rm -rf --one-file-system "$dir"; }
finish() {
  local status=$?
  unmount_all
  if [ "$status" -eq 0 ] && [ "$keep" != --keep ]; then remove_machine; fi
  [ "$status" -eq 0 ] || echo "fresh-machine-test: the fresh machine is left in $root" >&2
}
trap finish EXIT

mount_into() {  # the mount command's arguments but the target, then the target under $root
  local target=$root${*: -1}
  mkdir -p "$target"
  mount "${@:1:$#-1}" "$target"
  mounts+=("$target")
}
# As root logs in on the fresh machine: a login shell's environment, nothing of ours.
in_machine() {
  taskset -c "0-$((cpus - 1))" chroot "$root" env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -lc "$*"
}
disk_use() { du -sxm "$root" | cut -f1; }
# What the installed packages take, in MiB (dpkg's Installed-Size, KiB each).
installed_mib() { in_machine "dpkg-query -W -f='\${Installed-Size}\n'" | awk '{s += $1} END {print int(s / 1024)}'; }

head=$(git rev-parse HEAD)
git diff --quiet HEAD || echo "(uncommitted changes are not tested: the clone has $head alone)"
remove_machine || fail "mounts are left under $dir (an earlier run was killed): umount -R them first"
mkdir -p "$dir"

begin "a fresh Debian 12 in $root (debootstrap --variant=minbase, git and make added)"
mirror=$(scripts/host-mirror.sh)
debootstrap --variant=minbase --include=git,make bookworm "$root" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
  fail "debootstrap from $mirror failed; see $dir/debootstrap.log"
[ -f "$root/etc/apt/sources.list" ] && [ ! -e "$root/etc/apt/sources.list.d/debian.sources" ] ||
  fail "debootstrap no longer leaves sources.list alone"
# Its root a mount point of its own, as a machine's is (systemd-nspawn needs one).
mount --bind "$root" "$root"
mounts+=("$root")
mount_into -t proc proc /proc
mount_into --rbind --make-rslave /sys /sys
mount_into --rbind --make-rslave /dev /dev
mount_into -t tmpfs -o mode=0755 tmpfs /run
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "users: $(cut -d: -f1,3 "$root/etc/passwd" | awk -F: '$2 >= 1000 && $2 < 65534' | tr '\n' ' ')(none but system users)"
base_mib=$(disk_use) base_installed=$(installed_mib)

begin "git clone (HEAD $head) into /root/tarvik"
git clone --quiet --no-hardlinks "$top" "$root/root/tarvik"
git -C "$root/root/tarvik" checkout --quiet --detach "$head"

begin "make run, up to the VNC line, then SIGTERM"
run_log=$dir/make-run.log
rm -f "$root/tmp/make-run.pid"
in_machine 'cd /root/tarvik && { make run & echo $! >/tmp/make-run.pid; wait $!; }' >"$run_log" 2>&1 &
runner=$!
vnc=""
for _ in $(seq $((run_deadline * 2))); do
  vnc=$(grep -m1 '^No display here: Tarvik runs on X display' "$run_log" || true)
  [ -n "$vnc" ] && break
  kill -0 "$runner" 2>/dev/null || { tail -n 30 "$run_log" >&2; fail "make run ended before serving the panel"; }
  sleep 0.5
done
[ -n "$vnc" ] || { tail -n 30 "$run_log" >&2; fail "make run served nothing within ${run_deadline}s"; }
echo "$vnc"
grep -m1 '^Connect with a VNC viewer' "$run_log" | sed 's/password: .*/password: (made for the run)/'
# The panel takes SIGTERM as Exit once its message queue exists (it then
# catches the signal); run.sh starts it only after the VNC line.
panel_catches_term() {
  local process caught
  for process in /proc/[0-9]*; do
    [ "$(cat "$process/comm" 2>/dev/null)" = tarvik ] && [ "$(readlink "$process/root")" = "$root" ] || continue
    caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "$process/status" 2>/dev/null)
    [ -n "$caught" ] && (((0x$caught >> 14) & 1)) && return 0
  done
  return 1
}
for _ in $(seq $((run_deadline * 10))); do panel_catches_term && break; sleep 0.1; done
panel_catches_term || { tail -n 30 "$run_log" >&2; fail "the panel did not start within ${run_deadline}s"; }
kill -TERM "$(cat "$root/tmp/make-run.pid")"
status=0
for _ in $(seq 300); do kill -0 "$runner" 2>/dev/null || break; sleep 0.1; done
kill -0 "$runner" 2>/dev/null && fail "make run did not end within 30 s of SIGTERM"
wait "$runner" || status=$?
# make passes SIGTERM on, waits for the panel, then ends by the same signal (143).
case $status in 0 | 143) ;; *) tail -n 20 "$run_log" >&2; fail "make run exited $status after SIGTERM" ;; esac
profile=$(ls "$root"/root/.config/tarvik/tarvik*.ini 2>/dev/null | head -n 1)
[ -n "$profile" ] && grep -q '^WindowPos=' "$profile" || fail "the panel closed without saving as Exit does"
run_mib=$(disk_use) run_installed=$(installed_mib)
echo "make run: the panel closed on SIGTERM and saved ${profile#$root}; packages $((run_installed - base_installed)) MiB, disk $((run_mib - base_mib)) MiB"

begin "make test"
test_log=$dir/make-test.log
status=0
in_machine 'cd /root/tarvik && make test' >"$test_log" 2>&1 || status=$?
test_mib=$(disk_use) test_installed=$(installed_mib)
tail -n 25 "$test_log"
echo "i386 in dpkg: $(in_machine 'dpkg --print-foreign-architectures' | tr '\n' ' ')"
echo "kernel image: $(in_machine "dpkg-query -W -f='\${db:Status-Abbrev}\${Package}\\n' 'linux-image-*' 2>/dev/null" | sed -n 's/^ii *//p' | tr '\n' ' ')"
echo "packages: the fresh machine $base_installed MiB; make run added $((run_installed - base_installed)) MiB," \
  "make test $((test_installed - run_installed)) MiB more"
echo "disk (with apt's downloads and the build trees): $base_mib MiB, then +$((run_mib - base_mib)) MiB, +$((test_mib - run_mib)) MiB"
[ "$status" -eq 0 ] || fail "make test exited $status; see $test_log"
echo "fresh-machine-test: make run and make test passed on a fresh Debian 12"
