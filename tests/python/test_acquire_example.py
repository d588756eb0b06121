"""The Python example application against QelService on the simulated
device: it checks every TD frame against the ramp and every FD frame
against NumPy's FFT, and exits 0 only when all held."""
import os
import subprocess
import sys

from conftest import simulated_service

EXAMPLE = os.environ["QEL_PYTHON_EXAMPLE"]


def test_the_example_reads_checked_frames_for_two_seconds():
    with simulated_service():
        run = subprocess.run([sys.executable, EXAMPLE, "2"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "TD frames" in run.stdout and ", 0 wrong" in run.stdout
