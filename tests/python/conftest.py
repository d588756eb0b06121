"""Helpers of the module's tests: a private root folder for the library's
files, and the fake service as a process."""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

import pyqel

# The library maps drive-form paths below QEL_ROOT/drives; the C: drive
# exists there as an installed system has it.
ROOT = tempfile.mkdtemp(prefix="pyqel-root-")
os.makedirs(os.path.join(ROOT, "drives", "C"))
os.environ["QEL_ROOT"] = ROOT


def pytest_unconfigure(config):
    shutil.rmtree(ROOT, ignore_errors=True)


class FakeService:
    """qel_fake_service running a script, on the port block of this test
    process (QEL_PORT_BASE, inherited). Stopped by its pid."""

    def __init__(self, script):
        self.folder = tempfile.TemporaryDirectory(prefix="pyqel-fake-")
        self.script = os.path.join(self.folder.name, "fake.script")
        self.log = os.path.join(self.folder.name, "requests.log")
        with open(self.script, "w") as out:
            out.write(script)
            out.write("\nlog %s\n" % self.log)
        self.process = subprocess.Popen([os.environ["QEL_FAKE_SERVICE"], "--script", self.script],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != "status-open":
            self.stop()
            raise RuntimeError("fake service did not start: %r" % line)

    def requests(self):
        """The requests taken so far: (code, param1, param2) in order."""
        deadline = time.monotonic() + 2
        lines = []
        # The log is written every few milliseconds; wait until it stops growing.
        while time.monotonic() < deadline:
            with open(self.log) as f:
                now = f.read().splitlines()
            if now == lines and lines:
                break
            lines = now
            time.sleep(0.1)
        return [tuple(int(w) for w in line.split()[1:4]) for line in lines]

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(30)
        self.process.stdout.close()
        self.folder.cleanup()


def open_device():
    """Switches the device on (flash reads need its power) and opens it."""
    pyqel.SetPowerState("FAKE0001", True)
    pyqel.Open()


@pytest.fixture(scope="module")
def fake_service_factory():
    started = []

    def start(script):
        service = FakeService(script)
        started.append(service)
        return service

    yield start
    for service in started:
        service.stop()


@contextlib.contextmanager
def simulated_service(sim_config=None):
    """QelService installed under the private root and running on the
    simulated device (the default one, or the devices of the simulator
    configuration text `sim_config`); stopped by its pid."""
    env = dict(os.environ, QEL_FTDI_BACKEND="sim")
    if sim_config is not None:
        env["QEL_SIM_CONFIG"] = os.path.join(ROOT, "simulator.conf")
        with open(env["QEL_SIM_CONFIG"], "w") as out:
            out.write(sim_config)
    service = os.environ["QEL_SERVICE"]
    install = subprocess.run([service, "-install"], env=env, capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    env["QEL_SCM_SERVICE"] = "QelService"
    log = open(os.path.join(ROOT, "service.out"), "w")
    process = subprocess.Popen([service], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        yield
    finally:
        os.kill(process.pid, signal.SIGTERM)
        assert process.wait(30) == 0
        log.close()


def open_when_found(seconds=30):
    """Opens the device once the service has come up and found it."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            pyqel.Open()
            return
        except pyqel.exception:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.1)
