#!/bin/busybox sh
# /init of the test VM. QEMU's CS4231A chips answer at 0x534 and 0xE80 and
# start in MODE 1; nothing answers at 0x530. Every check prints one line,
# "PASS name" or "FAIL name: detail", on the serial console.

/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mkdir -p /tmp
export PATH=/bin TARVIK_PORTS=hardware
echo "INFO $(uname -m) kernel $(uname -r),$(grep -m 1 '^model name' /proc/cpuinfo | cut -d: -f2), $(grep -qw sse2 /proc/cpuinfo && echo with || echo without) SSE2"

pass() { echo "PASS $1"; }
fail() { echo "FAIL $1: $2"; }

# codec ARGS...: runs tarvik-codec; its output lands in $out, else $why says
# what went wrong.
codec() {
    out=$(tarvik-codec "$@" 2>/tmp/stderr)
    status=$?
    why="tarvik-codec $* exited $status: $(cat /tmp/stderr)"
    return $status
}

# expect NAME WANT ARGS...: passes when tarvik-codec ARGS prints WANT.
expect() {
    name=$1 want=$2
    shift 2
    if ! codec "$@"; then fail "$name" "$why"
    elif [ "$out" != "$want" ]; then fail "$name" "tarvik-codec $* printed '$out', wanted '$want'"
    else pass "$name"
    fi
}

hex() { printf '0x%02x' $(($1)); }

# The chip's ports directly, as root, whatever else runs.
direct() { TARVIK_PORTS=direct tarvik-codec "$@" 2>&1; }

# shows NAME LINE...: passes when $out has a line matching each LINE (a
# basic regular expression, matched whole).
shows() {
    name=$1
    shift
    for line in "$@"; do
        printf '%s\n' "$out" | grep -qx -- "$line" || { fail "$name" "no line '$line' in: $(printf '%s' "$out" | tr '\n' '|')"; return; }
    done
    pass "$name"
}

# probe_checks NAME ARGS...: tarvik-codec probe as ARGS run it (as_member or
# nothing) shows each line given after --, and leaves both chips as they were.
probe_checks() {
    name=$1
    shift
    runner=
    while [ "$1" != -- ]; do runner="$runner $1"; shift; done
    shift
    before=$(direct dump; direct --base e80 dump)
    out=$($runner tarvik-codec probe 2>/tmp/stderr)
    echo "INFO $name: $(printf '%s' "$out" | tr '\n' '|')"
    shows "$name" "$@"
    after=$(direct dump; direct --base e80 dump)
    [ -n "$before" ] && [ "$before" = "$after" ] && pass "$name-changes-nothing" || fail "$name-changes-nothing" "the dumps differ"
}

# REGISTER=BYTE for the twelve managed registers: no two share a byte, so one
# that lands in another register shows; every bit is also tried inverted.
pattern="0=0x00 1=0x81 2=0x42 3=0x24 4=0x18 5=0x3c 6=0xc3 7=0x5a 13=0xa5 18=0x96 19=0x69 26=0x0f"

# left REGISTER: what the register holds after the inverted round-trip.
left() {
    for item in $pattern; do
        [ "${item%=*}" = "$1" ] && hex "${item#*=} ^ 0xff"
    done
}

mode2() {  # BASE
    codec --base "$1" get 12 || { fail "mode1-at-reset-$1" "$why"; return; }
    [ $((out & 0x40)) -eq 0 ] && pass "mode1-at-reset-$1" || fail "mode1-at-reset-$1" "I12 is $out"
    codec --base "$1" set 12 0x40 || { fail "mode2-switch-$1" "$why"; return; }
    expect "mode2-switch-$1" 0xca --base "$1" get 12
}

# ---- The real ports directly, as root -------------------------------------

direct_checks() {
mode2 534
mode2 e80

# probe reads I12 and I25 where no driver holds the pair. QEMU's ACPI
# registers sit at 0x600-0x63f.
probe_checks probe-directly -- "ports directly:" "  0x530: nothing answers" \
    "  0x534: I12 0xca: CS4231 family, MODE 2; I25 0x..: .*" "  0x604: held by .* (/proc/ioports); not read" \
    "  0xe80: I12 0xca: CS4231 family, MODE 2; I25 0x..: .*"

# In MODE 1 the chip folds 16-31 onto 0-15; MODE 2 keeps them apart. The
# pairs below are the ones that fold onto each other.
for pair in "2 18" "3 19" "10 26"; do
    set -- $pair
    codec set "$1" 0x11 && codec set "$2" 0xee &&
        codec get "$1" && low=$out && codec get "$2" && high=$out
    if [ $? -ne 0 ]; then fail "mode2-I$2-apart-from-I$1" "$why"
    elif [ "$low/$high" != "0x11/0xee" ]; then fail "mode2-I$2-apart-from-I$1" "I$1 $low, I$2 $high"
    else pass "mode2-I$2-apart-from-I$1"
    fi
done

# Write all twelve, then read all twelve, once with the pattern and once
# with it inverted.
for invert in 0x00 0xff; do
    for item in $pattern; do
        codec set "${item%=*}" "$(hex "${item#*=} ^ $invert")" || fail "roundtrip-set-I${item%=*}-$invert" "$why"
    done
    for item in $pattern; do
        expect "roundtrip-I${item%=*}-$invert" "$(hex "${item#*=} ^ $invert")" get "${item%=*}"
    done
done

# The dump shows each register's byte on the line that names it.
if codec dump; then
    bad=
    for item in $pattern; do
        echo "$out" | grep -q "^I${item%=*} .* $(left "${item%=*}")  " || bad="$bad I${item%=*}"
    done
    lines=$(echo "$out" | wc -l)
    if [ -n "$bad" ] || [ "$lines" -ne 12 ]; then fail dump "$lines lines, wrong:$bad"; else pass dump; fi
else
    fail dump "$why"
fi

# At an empty pair the tool says that nothing answers and goes no further;
# with --force it reads 0xFF, and its write reaches no chip. A base whose
# data port lies beyond the port space is refused, naming the pair, and
# touches nothing.
for command in "get 6" "set 6 0x01" "level DAC -6dB" "dump"; do
    name="empty-pair-nothing-answers-${command%% *}"
    codec --base 530 $command
    if [ $status -ne 1 ] || [ -n "$out" ]; then fail "$name" "exit status $status, wanted 1; printed '$out'"
    elif [ "$(cat /tmp/stderr)" != "tarvik-codec: nothing answers at 0x530" ]; then fail "$name" "stderr: $(cat /tmp/stderr)"
    else pass "$name"
    fi
done
expect empty-pair-reads-ff 0xff --base 530 get --force 6
codec --base 530 set --force 6 0x01 || fail empty-pair-write "$why"
expect empty-pair-leaves-chip-alone "$(left 6)" get 6
for command in "get 6" "set 6 0x01"; do
    name="base-ffff-refused-${command%% *}"
    codec --base ffff $command
    if [ $status -ne 1 ]; then fail "$name" "exit status $status, wanted 1"
    elif ! grep -q "0xffff-0x10000" /tmp/stderr; then fail "$name" "stderr: $(cat /tmp/stderr)"
    else pass "$name"
    fi
done
expect base-ffff-leaves-chip-alone "$(left 6)" get 6
}

lock_probe_check() {
    lock_probe
    status=$?
    if [ $status -gt 128 ]; then fail lock-probe "killed by signal $((status - 128))"
    elif [ $status -ne 0 ]; then fail lock-probe "exited $status"
    fi
}

# ---- Two of Tarvik's processes on the direct ports at once ------------------
# The lock probe writes pair after pair while tarvik-codec, another process,
# reads I12 at the same base: without the pairs' lock each index write of one
# lands between the other's index and data often. Every read must give I12,
# and the probe every register its own value.
direct_two_processes_check() {
    lock_probe >/tmp/probe2.log 2>&1 &
    probe_pid=$!
    reads=0 wrong=
    while kill -0 $probe_pid 2>/dev/null && [ $reads -lt 300 ]; do
        out=$(direct get 12)
        reads=$((reads + 1))
        [ "$out" = 0xca ] || wrong="$wrong $out"
    done
    wait $probe_pid
    status=$?
    probe_failed=$(grep -c '^FAIL' /tmp/probe2.log)
    echo "INFO two processes on the direct ports: $reads reads of I12 beside the lock probe"
    if [ -n "$wrong" ]; then fail direct-pairs-whole-across-processes "I12 read as:$wrong"
    elif [ $status -ne 0 ] || [ "$probe_failed" -ne 0 ]; then
        fail direct-pairs-whole-across-processes "lock probe exited $status: $(grep '^FAIL' /tmp/probe2.log | head -3 | tr '\n' '|')"
    else pass direct-pairs-whole-across-processes
    fi
}

# ---- The port service as root, its clients unprivileged --------------------

MEMBER=1000 OUTSIDER=1001 AUDIO=29

# as_member / as_outsider COMMAND...: runs it as uid 1000 in group audio, or
# as uid 1001 in no group, with no capability.
as_member() { /usr/bin/setpriv --reuid=$MEMBER --regid=$MEMBER --groups=$AUDIO --inh-caps=-all -- "$@"; }
as_outsider() { /usr/bin/setpriv --reuid=$OUTSIDER --regid=$OUTSIDER --clear-groups --inh-caps=-all -- "$@"; }

# refused NAME REASON COMMAND...: passes when COMMAND exits 1 naming REASON.
refused() {
    name=$1 reason=$2
    shift 2
    "$@" >/tmp/out 2>/tmp/stderr
    status=$?
    if [ $status -ne 1 ]; then fail "$name" "exit status $status, wanted 1; stderr: $(cat /tmp/stderr)"
    elif ! grep -q "$reason" /tmp/stderr; then fail "$name" "stderr: $(cat /tmp/stderr)"
    else pass "$name"
    fi
}

start_service() {
    mkdir -p /etc
    printf 'root:x:0:0::/:/bin/sh\ntarvik-portd:x:100:100::/:/bin/false\nuser:x:%s:%s::/tmp:/bin/sh\n' \
        $MEMBER $MEMBER >/etc/passwd
    printf 'root:x:0:\ntarvik-portd:x:100:\naudio:x:%s:user\n' $AUDIO >/etc/group
    tarvik-portd 2>/tmp/portd.log &
    service_pid=$!
    for try in $(seq 100); do [ -S /run/tarvik/portd.sock ] && break; sleep 0.1; done
    # QEMU's ACPI power management holds 0x600-0x63f, so 0x604 is left out.
    echo "INFO /proc/ioports around 0x604: $(grep -E '^ *06' /proc/ioports | tr -s ' ')"
    if grep -q "serving pairs at 0x530 0x534 0xe80 0xf40 for group audio (hardware" /tmp/portd.log
    then pass service-starts-on-the-free-usual-pairs
    else fail service-starts-on-the-free-usual-pairs "log: $(cat /tmp/portd.log)"
    fi
    # Settled into its own user with CAP_SYS_RAWIO (bit 17) alone.
    uid=$(awk '/^Uid:/ {print $2 $3 $4 $5}' /proc/$service_pid/status)
    caps=$(awk '/^Cap(Eff|Prm):/ {printf "%s ", $2}' /proc/$service_pid/status)
    if [ "$uid" = 100100100100 ] && [ "$caps" = "0000000000020000 0000000000020000 " ]; then
        pass service-keeps-only-cap-sys-rawio
    else
        fail service-keeps-only-cap-sys-rawio "uids $uid, CapEff/CapPrm $caps"
    fi
}

service_checks() {
    out=$(as_member tarvik-codec set 6 0x2a 2>&1 && as_member tarvik-codec get 6 2>&1)
    [ "$out" = 0x2a ] && pass service-member-writes-and-reads || fail service-member-writes-and-reads "$out"
    out=$(TARVIK_PORTS=direct tarvik-codec get 6 2>&1)
    [ "$out" = 0x2a ] && pass service-write-reached-the-chip || fail service-write-reached-the-chip "direct read $out"
    refused service-refuses-a-write-to-I12 "port service: I12 (the mode register) is never written" \
        as_member tarvik-codec set 12 0x00
    expect service-refused-write-left-I12 0xca get 12
    refused service-refuses-a-pair-not-listed "port service: pair 0x388-0x389 is not allowed" \
        as_member tarvik-codec --base 388 get 6
    refused service-refuses-a-pair-a-driver-holds "port service: pair 0x604-0x605 is not allowed: 0x604 is held by the kernel driver" \
        as_member tarvik-codec --base 604 get 6
    refused service-refuses-a-client-outside-the-group "portd.sock: Permission denied" \
        as_outsider tarvik-codec get 6
    probe_checks probe-through-the-service as_member -- "ports through the port service:" \
        "  0x534: I12 0xca: CS4231 family, MODE 2; I25 0x..: .*" \
        "  0x604: no access to I/O ports 0x604-0x605: port service: pair 0x604-0x605 is not allowed.*"
}

# overruled NAME LOCKED: clears I6 straight on the chip, as a driver would,
# and passes when a lock thread puts LOCKED back.
overruled() {
    TARVIK_PORTS=direct tarvik-codec set 6 0x00
    for try in $(seq 200); do
        out=$(TARVIK_PORTS=direct tarvik-codec get 6)
        [ "$out" = "$2" ] && break
    done
    [ "$out" = "$2" ] && pass "$1" || fail "$1" "I6 $out after $try reads"
}

# The panel's lock thread as a member, through the service: a write from
# outside (straight to the chip, as a driver would) is overruled.
lock_through_service_check() {
    mkfifo /tmp/lock.in
    as_member lock_client 6=c0 7=d0 18=e0 19=f0 </tmp/lock.in >/tmp/lock.out 2>/tmp/lock.err &
    lock_pid=$!
    exec 3>/tmp/lock.in
    for try in $(seq 100); do grep -q running /tmp/lock.out && break; sleep 0.1; done
    overruled service-lock-thread-overrules-an-outside-write 0xc0
    exec 3>&-
    wait $lock_pid && pass service-lock-client-ends-cleanly || fail service-lock-client-ends-cleanly "$(cat /tmp/lock.err)"
    echo "INFO lock thread as uid $MEMBER: $(grep -c . /tmp/lock.err) stderr line(s): $(cat /tmp/lock.err)"
}

# The text panel as a member, through the service, on a pseudo-terminal
# (script) of the Linux console's type, its keys written to a fifo. Its
# profile asks for the stored state at start and for DAC locked.
text_panel_checks() {
    home=/tmp/text
    mkdir -p $home/config/tarvik $home/run
    printf '[Tarvik]\nBasePort=534\nLockRate=1\nRestoreState=1\nDACLock=1\nDACLeft=13\nDACRight=2c\n' \
        >$home/config/tarvik/tarvik.ini
    chown -R $MEMBER:$MEMBER $home
    chmod 0700 $home/run
    TARVIK_PORTS=direct tarvik-codec set 6 0x00 && TARVIK_PORTS=direct tarvik-codec set 7 0x00
    mkfifo $home/keys
    as_member env TERM=linux XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
        timeout 60 /usr/bin/script -q -e -c 'stty rows 25 cols 80 && exec tarvik-text' /dev/null \
        <$home/keys >$home/screen 2>$home/stderr &
    text_pid=$!
    exec 4>$home/keys
    for try in $(seq 100); do
        out=$(as_member tarvik-codec get 6 2>&1)/$(as_member tarvik-codec get 7 2>&1)
        [ "$out" = 0x13/0x2c ] && break
        sleep 0.1
    done
    [ "$out" = 0x13/0x2c ] && pass text-panel-writes-the-stored-state-at-start ||
        fail text-panel-writes-the-stored-state-at-start "I6/I7 $out; $(cat $home/stderr)"
    grep -q "Tarvik v.1.00" $home/screen && pass text-panel-draws-its-window ||
        fail text-panel-draws-its-window "$(wc -c <$home/screen) bytes on the terminal"
    overruled text-panel-lock-overrules-an-outside-write 0x13
    printf '\033[21~' >&4  # F10, the close key
    wait $text_pid
    status=$?
    exec 4>&-
    [ $status -eq 0 ] && pass text-panel-closes-on-f10 ||
        fail text-panel-closes-on-f10 "exit status $status; $(cat $home/stderr)"
    # The close saves the whole state: every key, not only those written above.
    if grep -q '^DACLeft=13$' $home/config/tarvik/tarvik.ini && grep -q '^Loopback=' $home/config/tarvik/tarvik.ini
    then pass text-panel-saves-its-profile
    else fail text-panel-saves-its-profile "$(tr '\n' ' ' <$home/config/tarvik/tarvik.ini)"
    fi
    echo "INFO text panel as uid $MEMBER: $(wc -c <$home/screen) bytes drawn, $(grep -c . $home/stderr) stderr line(s): $(cat $home/stderr)"
}

# ---- The kernel's own driver (the 686 guest) -------------------------------

# snd-cs4231 takes QEMU's chip at 0x534 (it writes the version register,
# which QEMU lets it, so it takes the chip for a CMI8330/C3D: no Line, no
# Mono controls). The ALSA probe runs as a member, as the panel will; root
# reads the chip directly to see what reached it.
driver_checks() {
    if [ ! -d /modules ]; then
        echo "INFO no kernel driver for the chip in this guest (the amd64 kernel has no ISA drivers)"
        return
    fi
    for module in soundcore snd snd-timer snd-pcm snd-seq-device snd-rawmidi snd-mpu401-uart snd-wss-lib snd-hwdep \
        snd-opl3-lib; do
        insmod /modules/$module.ko || fail driver-loads-at-0x534 "insmod $module failed"
    done
    # IRQ 9 clashes with ACPI here, and without dma2=-1 the probe fails;
    # insmod returns 0 even when it fails, so the card list tells.
    export TARVIK_PORTS=direct  # root's reads; the service is gone
    start=$(date +%s)
    insmod /modules/snd-cs4231.ko port=0x534 irq=7 dma1=3 dma2=-1
    if ! grep -q ' at 0x534,' /proc/asound/cards; then
        fail driver-loads-at-0x534 "cards: $(cat /proc/asound/cards); kernel: $(dmesg | tail -n 3 | tr '\n' '|')"
        return
    fi
    pass driver-loads-at-0x534
    echo "INFO /proc/asound/cards: $(tr -s ' ' </proc/asound/cards | tr '\n' '|')"
    echo "INFO /proc/ioports: $(grep -E '^ *053' /proc/ioports | tr -s ' ')"
    chgrp $AUDIO /dev/snd/* && chmod 0660 /dev/snd/*  # as udev does
    echo "INFO amixer -D hw:0 controls: $(amixer -D hw:0 controls 2>&1 | sed "s/^numid=[0-9]*,iface=MIXER,//" | tr '\n' '|')"

    as_member alsa_probe write
    expect driver-write-reached-the-chip 0x9a get 6
    out=$(amixer -D hw:0 cget name='PCM Playback Volume' | grep ': values=')
    [ "${out%%,*}" = "  : values=37" ] && pass driver-write-shows-in-amixer || fail driver-write-shows-in-amixer "$out"
    out=$(amixer -D hw:0 cget name='PCM Playback Switch' | grep ': values=')
    [ "${out%%,*}" = "  : values=off" ] && pass driver-mute-shows-in-amixer || fail driver-mute-shows-in-amixer "$out"
    as_member alsa_probe events

    probe_checks probe-with-the-driver -- \
        "ALSA hw:0 at 0x534: CMI8330/C3D at 0x534, irq 7, dma 3" \
        "  controls for I0 I1 I2 I3 I4 I5 I6 I7 I13; none for I18 I19 I26" \
        "  0x534: held by the kernel's driver (ALSA hw:0); not read" \
        "  0xe80: I12 0xca: CS4231 family, MODE 2; I25 0x..: .*"
    driver_tool_checks
    driver_text_panel_checks
    echo "INFO driver phase took $(($(date +%s) - start)) s"
    start=$(date +%s)
    rmmod snd-cs4231 || fail snd-cs4231-unloads "rmmod failed"
    modules_against_their_models
    echo "INFO modules against their models took $(($(date +%s) - start)) s"
}

# cget NAME: the values amixer shows for the control ("37,37", "on,off").
cget() { amixer -D hw:0 cget "$1" | sed -n 's/^  : values=//p'; }

# tarvik-codec as a member, through the driver's controls: the way it took
# said once, the level reaches the chip and the driver's image; a register
# without a control is said so and left alone.
driver_tool_checks() {
    out=$(as_member env TARVIK_PORTS=hardware tarvik-codec level DAC -12dB 2>/tmp/stderr)
    status=$?
    echo "INFO tarvik-codec as a member with the driver loaded: $(tr '\n' '|' </tmp/stderr)"
    if [ $status -ne 0 ]; then fail driver-tool-sets-a-level "exit status $status: $(cat /tmp/stderr)"
    elif ! grep -qx "tarvik: the kernel's driver holds 0x534 (.* - CMI8330/C3D at 0x534, irq 7, dma 3): through its mixer controls (ALSA hw:0)" /tmp/stderr
    then fail driver-tool-sets-a-level "stderr: $(cat /tmp/stderr)"
    else pass driver-tool-sets-a-level
    fi
    left=$(direct get 6) right=$(direct get 7)
    [ $((left & 0x3f))/$((right & 0x3f)) = 8/8 ] && pass driver-tool-level-reached-the-chip ||
        fail driver-tool-level-reached-the-chip "I6 $left, I7 $right"
    out=$(cget name='PCM Playback Volume')
    [ "$out" = 55,55 ] && pass driver-tool-level-shows-in-amixer || fail driver-tool-level-shows-in-amixer "values $out"
    for group in Line Mono; do
        before=$(direct get 18; direct get 19; direct get 26)
        refused "driver-tool-$group-has-no-control" "tarvik-codec: $group: the kernel's driver has no control for this register (.* - CMI8330/C3D)" \
            as_member env TARVIK_PORTS=hardware tarvik-codec level $group -6dB
        [ "$before" = "$(direct get 18; direct get 19; direct get 26)" ] && pass "driver-tool-$group-left-alone" ||
            fail "driver-tool-$group-left-alone" "I18, I19 or I26 changed"
    done
    driver_store_checks
}

# store and restore as a member through the driver: what it covers goes
# through, I18, I19 and I26 keep their keys with a line each, and both exit
# 0; with --unless-driver, as at boot, the base is left alone.
driver_store_checks() {
    mkdir -p /tmp/state && chown $MEMBER:$MEMBER /tmp/state
    state=/tmp/state/mixer.state
    printf '[Tarvik]\nBasePort=534\nLineLeft=11\nMono=22\n' >$state && chown $MEMBER:$MEMBER $state
    before=$(direct get 18; direct get 19; direct get 26)
    as_member env TARVIK_PORTS=hardware tarvik-codec store $state 2>/tmp/stderr
    status=$?
    notes=$(grep -c "not stored, its key in $state left as it was: the kernel's driver has no control" /tmp/stderr)
    if [ $status -ne 0 ] || [ "$notes" != 3 ]; then fail driver-store-notes-what-it-cannot-reach "exit status $status: $(tr '\n' '|' </tmp/stderr)"
    elif ! grep -q '^DACLeft=' $state || ! grep -q '^LineLeft=11$' $state || grep -q '^LineRight=' $state; then
        fail driver-store-notes-what-it-cannot-reach "file: $(tr '\n' ' ' <$state)"
    else pass driver-store-notes-what-it-cannot-reach
    fi
    as_member env TARVIK_PORTS=hardware tarvik-codec restore $state 2>/tmp/stderr
    status=$?
    notes=$(grep -c "not written: the kernel's driver has no control" /tmp/stderr)
    [ $status -eq 0 ] && [ "$notes" = 2 ] && pass driver-restore-notes-what-it-cannot-reach ||
        fail driver-restore-notes-what-it-cannot-reach "exit status $status: $(tr '\n' '|' </tmp/stderr)"
    cp $state /tmp/state.kept
    for command in store restore; do
        as_member env TARVIK_PORTS=hardware tarvik-codec $command --unless-driver $state 2>/tmp/stderr
        status=$?
        if [ $status -eq 0 ] && grep -q "0x534 is held by the kernel's driver (CS4231 - CMI8330/C3D at 0x534, irq 7, dma 3), whose card ALSA's own restore keeps at boot: left alone" /tmp/stderr &&
            cmp -s $state /tmp/state.kept
        then pass "driver-$command-unless-driver-leaves-it-alone"
        else fail "driver-$command-unless-driver-leaves-it-alone" "exit status $status: $(tr '\n' '|' </tmp/stderr)"
        fi
    done
    [ "$before" = "$(direct get 18; direct get 19; direct get 26)" ] && pass driver-store-and-restore-leave-I18-I19-I26 ||
        fail driver-store-and-restore-leave-I18-I19-I26 "I18, I19 or I26 changed"
}

# Every field of every control the driver offers, as amixer shows it,
# against the chip's byte read directly: NAME:INDEX:LEFT:RIGHT:SHIFT:MASK:MAP
# (MAP: the top a volume counts down from; id, the value itself; on0 and
# on1, a switch whose on is the bit 0 or 1). Passes NAME when they agree;
# with NAME differs, passes when only I3 differs (a direct write behind the
# driver's back shows).
driver_image_agrees() {
    bad=
    while IFS=: read -r name index lreg rreg shift mask map; do
        values=$(cget "name=$name,index=$index")
        for side in l r; do
            if [ $side = l ]; then value=${values%%,*} reg=$lreg; else value=${values#*,} reg=$rreg; fi
            case $value in on) value=1 ;; off) value=0 ;; esac
            case $map in
                id) field=$value ;;
                on0) field=$((1 - value)) ;;
                on1) field=$value ;;
                *) field=$((map - value)) ;;
            esac
            byte=$(direct get $reg)
            [ $(((byte >> shift) & mask)) -eq "$field" ] 2>/dev/null || bad="$bad $name/$index:$side=$values:I$reg=$byte"
        done
    done <<EOF
PCM Playback Switch:0:6:7:7:1:on0
PCM Playback Volume:0:6:7:0:63:63
Aux Playback Switch:0:2:3:7:1:on0
Aux Playback Volume:0:2:3:0:31:31
Aux Playback Switch:1:4:5:7:1:on0
Aux Playback Volume:1:4:5:0:31:31
Capture Volume:0:0:1:0:15:id
Capture Source:0:0:1:6:3:id
Mic Boost (+20dB):0:0:1:5:1:on1
Loopback Capture Switch:0:13:13:0:1:on1
Loopback Capture Volume:0:13:13:2:63:63
EOF
    if [ "$2" = differs ]; then
        all=$(printf '%s' "$bad" | grep -o ':I[0-9]*=' | wc -l)
        [ "$all" -gt 0 ] && [ "$all" -eq "$(printf '%s' "$bad" | grep -o ':I3=' | wc -l)" ] &&
            pass "$1" || fail "$1" "differing:$bad"
    else
        [ -z "$bad" ] && pass "$1" || fail "$1" "amixer and the chip differ:$bad"
    fi
}

# The text panel as a member through the driver, DAC locked at 10 ms: the
# registers without a control said on its status line; amixer's sets of the
# locked volume put back (and timed, beside a bare set); a loop of amixer
# sets beside the lock leaves the driver's image and the chip agreeing.
driver_text_panel_checks() {
    home=/tmp/text-driver
    mkdir -p $home/config/tarvik $home/run
    printf '[Tarvik]\nBasePort=534\nLockRate=10\nRestoreState=1\nDACLock=1\nDACLeft=13\nDACRight=2c\n' \
        >$home/config/tarvik/tarvik.ini
    chown -R $MEMBER:$MEMBER $home
    chmod 0700 $home/run
    mkfifo $home/keys
    as_member env TARVIK_PORTS=hardware TERM=linux XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
        timeout 120 /usr/bin/script -q -e -c 'stty rows 25 cols 80 && exec tarvik-text' /dev/null \
        <$home/keys >$home/screen 2>$home/stderr &
    text_pid=$!
    exec 5>$home/keys
    locked=44,19  # 63 - 0x13, 63 - 0x2c
    for try in $(seq 100); do [ "$(cget name='PCM Playback Volume')" = $locked ] && break; sleep 0.1; done
    out=$(cget name='PCM Playback Volume')
    [ "$out" = $locked ] && pass driver-text-panel-writes-the-stored-state ||
        fail driver-text-panel-writes-the-stored-state "PCM Playback Volume $out; $(cat $home/stderr)"
    grep -q "Mono: the kernel's driver has no control for this register" $home/screen &&
        pass driver-text-panel-says-mono-has-no-control ||
        fail driver-text-panel-says-mono-has-no-control "not on the screen; stderr: $(cat $home/stderr)"

    amixer -q -D hw:0 cset name='PCM Playback Volume' 5,5
    for try in $(seq 100); do [ "$(cget name='PCM Playback Volume')" = $locked ] && break; sleep 0.1; done
    out=$(cget name='PCM Playback Volume')
    [ "$out" = $locked ] && pass driver-lock-puts-back-an-amixer-set || fail driver-lock-puts-back-an-amixer-set "values $out"
    as_member alsa_probe restore 0x13 0x2c

    for i in $(seq 20); do
        amixer -q -D hw:0 cset name='PCM Playback Volume' $((i % 40)),$(((i * 3) % 40))
        amixer -q -D hw:0 cset name='Aux Playback Volume',index=0 $((i % 32)),$(((i * 7) % 32))
        amixer -q -D hw:0 cset name='Capture Volume' $((i % 16)),$(((i + 5) % 16))
        amixer -q -D hw:0 cset name='Capture Source' $((i % 4)),$(((i + 1) % 4))
        amixer -q -D hw:0 cset name='Loopback Capture Volume' $(((i * 5) % 64))
    done
    for try in $(seq 100); do [ "$(cget name='PCM Playback Volume')" = $locked ] && break; sleep 0.1; done
    out=$(cget name='PCM Playback Volume')
    [ "$out" = $locked ] && pass driver-lock-holds-through-an-amixer-loop || fail driver-lock-holds-through-an-amixer-loop "values $out"

    printf '\033[21~' >&5  # F10
    wait $text_pid
    status=$?
    exec 5>&-
    [ $status -eq 0 ] && pass driver-text-panel-closes-on-f10 ||
        fail driver-text-panel-closes-on-f10 "exit status $status; $(cat $home/stderr)"
    # Only now, with no one left setting controls: a direct read's index
    # write would itself misdirect a write of the driver's.
    driver_image_agrees driver-image-and-chip-agree-after-amixer-beside-the-lock
    direct set 3 $(hex "$(direct get 3) ^ 0x01") >/dev/null
    driver_image_agrees driver-image-check-sees-a-write-behind-the-driver differs
    echo "INFO text panel through the driver: $(grep -c . $home/stderr) stderr line(s): $(tr '\n' '|' <$home/stderr)"
}

# ---- Each module that takes QEMU's chip, beside its model -----------------

skip() { echo "SKIP $1: $2"; }

# One line per register, "I0 0x9f", all 32 of the chip at 0x534 through the
# backend named (direct or virtual), with I12 as found: MODE 2 is set for
# the reads of I16-I31 and put back after.
chip_bytes() {
    mode=$(TARVIK_PORTS=$1 tarvik-codec get 12)
    TARVIK_PORTS=$1 tarvik-codec set 12 "$(hex "$mode | 0x40")"
    for reg in $(seq 0 31); do
        if [ "$reg" = 12 ]; then echo "I12 $mode"; else echo "I$reg $(TARVIK_PORTS=$1 tarvik-codec get "$reg")"; fi
    done
    TARVIK_PORTS=$1 tarvik-codec set 12 "$mode"
}

# The registers of the mixer's fields, and the mode: these must agree; the
# others are shown where they differ.
mixer_bytes='^I(0|1|2|3|4|5|6|7|12|13|18|19|26) '

# The same script on the card and on its model: every control of the
# AD1848-class set, each side its own value, then simple controls by dB, by
# percent and as a capture source, as a mixer program sets them.
amixer_script='cset name="PCM Playback Switch" on,off
cset name="PCM Playback Volume" 63,0
cset name="Aux Playback Switch",index=0 off,on
cset name="Aux Playback Volume",index=0 31,5
cset name="Aux Playback Switch",index=1 on,on
cset name="Aux Playback Volume",index=1 0,22
cset name="Capture Volume" 15,3
cset name="Capture Source" Mic,Aux
cset name="Mic Boost (+20dB)" on,off
cset name="Loopback Capture Switch" on
cset name="Loopback Capture Volume" 42
sset PCM -12dB,-3dB
sset Aux,1 50% mute
sset Capture 60%
sset Mix cap'

# contents DEVICE: amixer contents, each line after a control's first
# prefixed with that line, so that a difference names its control.
contents() {
    amixer -D "$1" contents 2>&1 | awk '/^numid=/ { control = $0; print; next } { print control $0 }'
}

# capture DEVICE PREFIX: the card's names (PREFIX.names), amixer contents as
# the driver loaded (PREFIX.load), each line of the script with amixer's
# exit status and output (PREFIX.script), amixer contents after it
# (PREFIX.after).
capture() {
    alsa_probe names "$1" >"$2.names" 2>&1
    contents "$1" >"$2.load"
    printf '%s\n' "$amixer_script" | while read -r line; do
        eval "amixer -q -D \"\$1\" -- $line" </dev/null >/tmp/amixer.out 2>&1
        echo "$? $line $(tr '\n' ' ' </tmp/amixer.out)"
    done >"$2.script"
    contents "$1" >"$2.after"
}

# same NAME CARD MODEL: passes when the two files agree, else names the
# lines that differ.
same() {
    if cmp -s "$2" "$3"; then pass "$1"
    else fail "$1" "card (-) and model (+) differ: $(diff "$2" "$3" | grep '^[-+][^-+]' | tr '\n' '|')"
    fi
}

# module_against_model MODULE DRIVER_ID PARAMETERS DESCRIPTION: loads the
# module on the chip at 0x534, runs the script on its card, unloads it and
# reads the chip; then the same through the plugin with the description,
# over a virtual chip that starts with the real chip's bytes of before the
# load.
module_against_model() {
    module=$1 id=$2 params=$3 description=$4
    card=/tmp/$module.card model=/tmp/$module.model
    chip_bytes direct >$card.before
    insmod /modules/$module.ko $params
    if ! grep -q ' at 0x534,' /proc/asound/cards; then
        fail "$module-binds-the-chip" "insmod $module $params; cards: $(cat /proc/asound/cards); kernel: $(dmesg | tail -n 3 | tr '\n' '|')"
        return
    fi
    said=$(sed -n 's/^ *0 \[.*\]: //p' /proc/asound/cards)
    [ "${said% - *}" = "$id" ] && pass "$module-binds-the-chip" ||
        fail "$module-binds-the-chip" "driver id '${said% - *}', wanted '$id'"
    echo "INFO $module $params: $(tr -s ' ' </proc/asound/cards | tr '\n' '|') bound by $(basename "$(readlink /sys/class/sound/card0/device/driver)")"
    capture hw:0 $card
    if grep -v '^0 ' $card.script >/tmp/failed; then fail "$module-takes-the-script" "$(tr '\n' '|' </tmp/failed)"
    else pass "$module-takes-the-script"
    fi
    rmmod $module
    if grep -q ' at 0x534,' /proc/asound/cards; then fail "$module-unloads" "$(cat /proc/asound/cards)"; return; fi
    pass "$module-unloads"
    chip_bytes direct >$card.bytes

    if [ ! -r "$description" ]; then
        skip "$module-against-its-model" "no description $description in this build"
        return
    fi
    (
        export ALSA_CONFIG_PATH=/tmp/$module.conf ALSA_PLUGIN_DIR=/usr/lib/alsa-lib TARVIK_VIRTUAL_CODEC=$model.state
        printf 'ctl.model { type tarvik_virtual driver "%s" }\n' "$description" >$ALSA_CONFIG_PATH
        while read -r reg byte; do
            TARVIK_PORTS=virtual tarvik-codec poke "${reg#I}" "$byte"
        done <$card.before
        capture model $model
        chip_bytes virtual >$model.bytes
    )
    same "$module-model-names-the-card" $card.names $model.names
    same "$module-model-has-the-controls" $card.load $model.load
    same "$module-model-takes-the-script" $card.script $model.script
    same "$module-model-values-after-the-script" $card.after $model.after
    grep -E "$mixer_bytes" $card.bytes >$card.mixer
    grep -E "$mixer_bytes" $model.bytes >$model.mixer
    same "$module-model-chip-bytes-after-the-script" $card.mixer $model.mixer
    others=$(diff $card.bytes $model.bytes | grep '^[-+]I' | tr '\n' ' ')
    echo "INFO $module: the other registers, card (-) and model (+): ${others:-the same}"
}

# Every module of the family that binds QEMU's chip, one at a time, with
# the parameters it takes there.
modules_against_their_models() {
    while IFS='|' read -r module id params; do
        module_against_model "$module" "$id" "$params" "/drivers/$module-qemu.driver" </dev/null
    done <<EOF
snd-cs4231|CS4231|port=0x534 irq=7 dma1=3 dma2=-1
snd-ad1848|AD1848|port=0x534 irq=7 dma1=3
snd-cs4236|CMI8330/C3D|isapnp=0 port=0x534 cport=-1 irq=7 dma1=3 dma2=-1
EOF
}

direct_checks
lock_probe_check
direct_two_processes_check
start_service
service_checks
lock_through_service_check
text_panel_checks
kill $service_pid
echo "INFO service log: $(grep -c refused /tmp/portd.log) refusals logged"
driver_checks

echo "TARVIK-VM-END"
poweroff -f
