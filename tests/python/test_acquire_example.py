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


def test_the_example_stops_at_once_on_a_port_base_that_is_none():
    """A QEL_PORT_BASE that is no port base is final: the example opens
    once, stops and prints the library's text."""
    logs = os.path.join(os.environ["QEL_ROOT"], "drives", "C", "Program Files", "Orvane", "QelAccess", "Logfiles")
    os.makedirs(logs, exist_ok=True)
    env = dict(os.environ, QEL_PORT_BASE="abc")
    run = subprocess.run([sys.executable, EXAMPLE, "1"], capture_output=True, text=True, timeout=120, env=env)
    text = ('Unable to connect to QelService: QEL_PORT_BASE is "abc", not a number from 1024 to 65516 '
            "(unset, the base is 21072)")
    assert run.returncode == 1, run.stdout + run.stderr
    assert text in run.stderr, run.stderr
    with open(os.path.join(logs, "qelapi.log")) as log:
        assert log.read().count(text) == 1  # one open, no retry
