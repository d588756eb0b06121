"""The module's Read against a C loop of QelRead with the same buffers, on
the unpaced fake service and on QelService with the simulated device. Run
through the python_read_bench target, on a port block of its own:

  read_bench.py C_BENCH FAKE_SCRIPT SIM_CONFIG [SECONDS [SIM_SECONDS]]

Every loop is a process of its own: the fake and the service serve one
client process at a time, and the library keeps its connection until its
process ends.

On the fake (40 microphones, frames as fast as the client takes them),
for blocks 256 and 2048 and TD, TD + FD and TD + FD with overlap, one line:
  BLOCK MODE c F  2D F (ratio R, cpu C%)  3D F (ratio R, cpu C%)
with F the TD frames per second (the mean of two runs; the C loop's of
three, before, between and after), R against the C loop and C the
interpreter's CPU time as a share of the wall time (the library's threads
included).

On the simulator (64 microphones at 128 kHz, then at 64 kHz; TD + FD,
3D), per block the C loop's line and the module's:
  sim RATE kHz BLOCK c|python frames/s F (share S of the device's) cpu C% blocked B overflow O
with B, O whether the status word ever showed the blocked or the
overflow-stop bit after a read."""
import re
import shutil
import subprocess
import sys
import time

import pyqel
import conftest
from conftest import FakeService, open_when_found, simulated_service

FAKE_MICROPHONES = 40
FRAMES_PER_READ = 4
STATUS_BLOCKED, STATUS_OVERFLOW = 0x400, 0x800
# Rate family 2 (register 72) holds 64 and 128 kHz: the full rate, and
# half of it for a reader whose service keeps up.
RATE_FAMILY_REGISTER, RATE_FAMILY, RATES = 72, 2, (128000, 64000)


def module_loop(block, mode, read_format, seconds, rate=None):
    """The module's reads for `seconds`, in this process; prints the
    figures as the C loop does."""
    open_when_found()
    pyqel.SetBlockSize(block)
    pyqel.SetTimeDomainEnabled(True)
    pyqel.SetFrequencyDomainEnabled(mode != "td")
    pyqel.SetFrequencyDomainOverlap(mode == "overlap")
    pyqel.SetCameraEnabled(False)
    pyqel.SetMaxFrames(FRAMES_PER_READ)
    pyqel.SetReadFormat(read_format)
    if rate is not None:
        pyqel.FunctionX("Qel00000003", (RATE_FAMILY_REGISTER, RATE_FAMILY))
        pyqel.SetSampleRate(rate)
    pyqel.Start()
    frames, word, failure = 0, 0, ""
    three_d = read_format == "3D"
    cpu0, t0 = time.process_time(), time.monotonic()
    try:
        while time.monotonic() - t0 < seconds:
            td = pyqel.Read()[0]
            if three_d:
                frames += len(td)
            elif td is not None:
                frames += 1
            if rate is not None:
                word |= pyqel.ArrayStatus()[0]
    except pyqel.exception as error:
        word |= pyqel.ArrayStatus()[0]
        failure = " read failed after %.1f s: %s" % (time.monotonic() - t0, error)
    wall, cpu = time.monotonic() - t0, time.process_time() - cpu0
    pyqel.Stop()
    pyqel.Close()
    line = "python %d frames/s %.1f cpu %.0f%%" % (block, frames / wall, 100 * cpu / wall)
    if rate is not None:
        line += " blocked %d overflow %d" % (bool(word & STATUS_BLOCKED), bool(word & STATUS_OVERFLOW))
    print(line + failure)
    return 1 if failure else 0


def measured(command, seconds, must_succeed=True):
    """Runs one reading process to its end: its line and its TD frames per
    second."""
    run = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60)
    found = re.search(r"frames/s ([0-9.]+)", run.stdout)
    if not found or (must_succeed and run.returncode != 0):
        raise RuntimeError("%s failed: %s%s" % (command[0], run.stdout, run.stderr))
    return run.stdout.strip(), float(found.group(1))


def module_command(*args):
    return [sys.executable, __file__, "--module"] + [str(a) for a in args]


def on_the_fake(c_bench, script, seconds, rounds=2):
    for block in (256, 2048):
        for mode in ("td", "fd", "overlap"):
            fake = FakeService(script + "frame-bytes %d\nfd %s\noverlap %s\n" %
                               (FAKE_MICROPHONES * block * 4, "off" if mode == "td" else "on",
                                "on" if mode == "overlap" else "off"))
            c_command = [c_bench, str(block), str(seconds), mode, str(FRAMES_PER_READ)]
            # C, then rounds of 2D, 3D, C: a machine whose load drifts
            # weighs on both sides alike.
            c_runs, module = [], {"2D": [], "3D": []}
            try:
                c_runs.append(measured(c_command, seconds)[1])
                for _ in range(rounds):
                    for f, runs in module.items():
                        text, rate = measured(module_command(block, mode, f, seconds), seconds)
                        runs.append((rate, float(re.search(r"cpu ([0-9]+)%", text).group(1))))
                    c_runs.append(measured(c_command, seconds)[1])
            finally:
                fake.stop()
            c = sum(c_runs) / len(c_runs)
            line = "%5d %-7s c %8.1f" % (block, mode, c)
            for f, runs in module.items():
                rate = sum(r for r, _ in runs) / len(runs)
                cpu = sum(u for _, u in runs) / len(runs)
                line += "  %s %8.1f (ratio %.2f, cpu %3.0f%%)" % (f, rate, rate / c, cpu)
            print(line + "  [c %.1f to %.1f]" % (min(c_runs), max(c_runs)), flush=True)


def on_the_simulator(c_bench, sim_config, seconds):
    with open(sim_config) as f, simulated_service(f.read()):
        for rate in RATES:
            for block in (256, 2048):
                device = rate / block
                for command in ([c_bench, str(block), str(seconds), "fd", str(FRAMES_PER_READ), str(RATE_FAMILY),
                                 str(rate)], module_command(block, "fd", "3D", seconds, rate)):
                    text, frames = measured(command, seconds, must_succeed=False)
                    reader, _, rest = text.partition(" %d frames/s %.1f" % (block, frames))
                    print("sim %d kHz %4d %-6s frames/s %.1f (share %.2f of %.1f)%s" %
                          (rate // 1000, block, reader, frames, frames / device, device, rest), flush=True)


def main():
    if sys.argv[1] == "--module":
        block, mode, read_format, seconds = sys.argv[2:6]
        rate = int(sys.argv[6]) if len(sys.argv) > 6 else None
        return module_loop(int(block), mode, read_format, float(seconds), rate)
    c_bench, fake_script, sim_config = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 5
    sim_seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 30
    with open(fake_script) as f:
        script = f.read()
    on_the_fake(c_bench, script, seconds)
    on_the_simulator(c_bench, sim_config, sim_seconds)
    return 0


if __name__ == "__main__":
    # conftest made this process's root folder (QEL_ROOT) on import.
    try:
        status = main()
    finally:
        shutil.rmtree(conftest.ROOT, ignore_errors=True)
    sys.exit(status)

