"""The module's Read against a C loop of QelRead with the same buffers, on
the unpaced fake service, then on QelService with the simulated device at
full rate. Run through the python_read_bench target, on a port block of
its own:

  read_bench.py C_BENCH FAKE_SCRIPT SIM_CONFIG [SECONDS [SIM_SECONDS]]

On the fake (40 microphones, frames as fast as the client takes them),
for blocks 256 and 2048 and TD, TD + FD and FD with overlap, one line:
  BLOCK MODE c F  2D F (ratio R, cpu C%)  3D F (ratio R, cpu C%)
with F the TD frames per second, R against the C loop (the mean of one run
before and one after the module's) and C the interpreter's CPU time as a
share of the wall time (the library's threads included). On the simulator
(64 microphones at 128 kHz, TD + FD, 3D), one line per block:
  sim BLOCK frames/s F of R (share S) cpu C% blocked B overflow O fifo D
with R the device's frames per second and B, O, D whether the status word
ever showed the blocked, overflow-stop or device-FIFO-overflow bit."""
import os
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
STATUS_BLOCKED, STATUS_OVERFLOW, STATUS_FIFO_OVERFLOW = 0x400, 0x800, 0x40
# Rate family 2 (register 72) holds 64 and 128 kHz.
RATE_FAMILY_REGISTER, RATE_FAMILY, RATE = 72, 2, 128000


def configure(block, mode):
    pyqel.SetBlockSize(block)
    pyqel.SetTimeDomainEnabled(True)
    pyqel.SetFrequencyDomainEnabled(mode != "td")
    pyqel.SetFrequencyDomainOverlap(mode == "overlap")
    pyqel.SetCameraEnabled(False)
    pyqel.SetMaxFrames(FRAMES_PER_READ)


def read_loop(read_format, seconds, status=False):
    """Reads for `seconds`: (TD frames per second, CPU share, status bits
    seen, failure text or "")."""
    pyqel.SetReadFormat(read_format)
    pyqel.Start()
    frames, word, failure = 0, 0, ""
    three_d = read_format == "3D"
    cpu0, t0 = time.process_time(), time.monotonic()
    end = t0 + seconds
    try:
        while time.monotonic() < end:
            td = pyqel.Read()[0]
            if three_d:
                frames += len(td)
            elif td is not None:
                frames += 1
            if status:
                word |= pyqel.ArrayStatus()[0]
    except pyqel.exception as error:
        failure = " read failed after %.1f s: %s" % (time.monotonic() - t0, error)
    wall, cpu = time.monotonic() - t0, time.process_time() - cpu0
    pyqel.Stop()
    return frames / wall, cpu / wall, word, failure


def measured(command, seconds):
    """Runs one reading process to its end: its TD frames per second."""
    run = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60)
    found = re.search(r"frames/s ([0-9.]+)", run.stdout)
    if run.returncode != 0 or not found:
        raise RuntimeError("%s failed: %s%s" % (command[0], run.stdout, run.stderr))
    return run.stdout.strip(), float(found.group(1))


def module_loop(block, mode, read_format, seconds):
    """One process of the module's reads (the fake serves one client
    process at a time, and the library keeps its connection until the
    process ends)."""
    open_when_found()
    configure(block, mode)
    rate, cpu, _, failure = read_loop(read_format, seconds)
    pyqel.Close()
    print("python %d frames/s %.1f cpu %.0f%%%s" % (block, rate, 100 * cpu, failure))
    return 1 if failure else 0


def on_the_fake(c_bench, script, seconds):
    for block in (256, 2048):
        for mode in ("td", "fd", "overlap"):
            fake = FakeService(script + "frame-bytes %d\nfd %s\noverlap %s\n" %
                               (FAKE_MICROPHONES * block * 4, "off" if mode == "td" else "on",
                                "on" if mode == "overlap" else "off"))
            c_command = [c_bench, str(block), str(seconds), mode, str(FRAMES_PER_READ)]
            try:
                _, before = measured(c_command, seconds)
                module = {f: measured([sys.executable, __file__, "--module", str(block), mode, f, str(seconds)],
                                      seconds)
                          for f in ("2D", "3D")}
                _, after = measured(c_command, seconds)
            finally:
                fake.stop()
            c = (before + after) / 2
            line = "%5d %-7s c %9.1f" % (block, mode, c)
            for f, (text, rate) in module.items():
                cpu = re.search(r"cpu ([0-9]+%)", text).group(1)
                line += "  %s %9.1f (ratio %.2f, cpu %4s)" % (f, rate, rate / c, cpu)
            print(line + "  [c before %.1f, after %.1f]" % (before, after), flush=True)


def on_the_simulator(sim_config, seconds):
    with open(sim_config) as f, simulated_service(f.read()):
        open_when_found()
        pyqel.FunctionX("Qel00000003", (RATE_FAMILY_REGISTER, RATE_FAMILY))
        pyqel.SetSampleRate(RATE)
        mics = pyqel.MicrophoneCount()
        for block in (256, 2048):
            configure(block, "fd")
            rate, cpu, word, failure = read_loop("3D", seconds, status=True)
            device = pyqel.GetSampleRate() / block
            print("sim %d mics %d rate %d: frames/s %.1f of %.1f (share %.2f) cpu %.0f%% "
                  "blocked %d overflow %d fifo %d%s" %
                  (block, mics, pyqel.GetSampleRate(), rate, device, rate / device, 100 * cpu,
                   bool(word & STATUS_BLOCKED), bool(word & STATUS_OVERFLOW), bool(word & STATUS_FIFO_OVERFLOW),
                   failure), flush=True)
        pyqel.Close()


def main():
    if sys.argv[1] == "--module":
        block, mode, read_format, seconds = sys.argv[2:6]
        return module_loop(int(block), mode, read_format, float(seconds))
    c_bench, fake_script, sim_config = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 5
    sim_seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 30
    with open(fake_script) as f:
        script = f.read()
    try:
        on_the_fake(c_bench, script, seconds)
        on_the_simulator(sim_config, sim_seconds)
    finally:
        shutil.rmtree(conftest.ROOT, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
