"""Start-up time and peak memory of build/tarvik beside a bare Qt dialog,
in the same run and on the same platform plugin.

Tarvik's start-up ends with the last register write of its start-up
sequence, taken from the virtual codec's trace (CLOCK_MONOTONIC); the bare
dialog prints the same clock once it is shown. Peak memory is ru_maxrss."""

import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "15"))


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def wait_rss(proc):
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    return usage.ru_maxrss  # KiB


def run_bare(program, env):
    t0 = now_ns()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, text=True)
    shown = int(proc.stdout.readline())
    rss = wait_rss(proc)
    return (shown - t0) / 1e6, rss


def last_startup_write(codec, env, after):
    lines = subprocess.run([codec, "trace", "--after", str(after)], env=env, capture_output=True,
                           text=True, check=True).stdout.splitlines()
    data_writes = [l.split() for l in lines if l.split()[4] == "out" and int(l.split()[5], 16) == 0x535]
    return int(data_writes[11][1]) if len(data_writes) >= 12 else None


def run_tarvik(program, codec, env):
    lines = subprocess.run([codec, "trace"], env=env, capture_output=True, text=True).stdout.splitlines()
    after = int(lines[-1].split()[0]) if lines else 0
    t0 = now_ns()
    proc = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
    while True:
        done = last_startup_write(codec, env, after)
        if done:
            break
        time.sleep(0.01)
    proc.kill()
    rss = wait_rss(proc)
    return (done - t0) / 1e6, rss


def main():
    tarvik, codec, bare = sys.argv[1:4]
    root = tempfile.mkdtemp(prefix="tarvik-bench-")
    os.makedirs(os.path.join(root, "config", "tarvik"))
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    with open(os.path.join(root, "config", "tarvik", "tarvik.ini"), "w") as f:
        f.write("[Tarvik]\nBasePort=534\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TARVIK_PORTS="virtual",
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
               TARVIK_VIRTUAL_CODEC=os.path.join(root, "run", "codec.state"))
    subprocess.run([codec, "reset"], env=env, check=True)
    tarvik_runs, bare_runs = [], []
    for _ in range(RUNS):  # interleaved, so both see the same machine
        bare_runs.append(run_bare(bare, env))
        tarvik_runs.append(run_tarvik(tarvik, codec, env))
    t_ms = statistics.median(r[0] for r in tarvik_runs)
    b_ms = statistics.median(r[0] for r in bare_runs)
    t_kb = statistics.median(r[1] for r in tarvik_runs)
    b_kb = statistics.median(r[1] for r in bare_runs)
    print(f"start-up, median of {RUNS} (offscreen plugin):")
    print(f"  tarvik       {t_ms:7.1f} ms   peak RSS {t_kb / 1024:6.1f} MiB")
    print(f"  bare dialog  {b_ms:7.1f} ms   peak RSS {b_kb / 1024:6.1f} MiB")
    print(f"  ratio time {t_ms / b_ms:.2f}   ratio memory {t_kb / b_kb:.2f}")


if __name__ == "__main__":
    main()
