"""Helpers of the module's tests: a private root folder for the library's
files, and the fake service as a process."""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import threading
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
        # The events that follow ("connected", "disconnected", "stopped"),
        # collected as the service prints them.
        self.events = []
        self.events_changed = threading.Condition()
        self.reader = threading.Thread(target=self._read_events, daemon=True)
        self.reader.start()
        if line != "status-open":
            self.stop()
            raise RuntimeError("fake service did not start: %r" % line)

    def _read_events(self):
        for line in self.process.stdout:
            with self.events_changed:
                self.events.append(line.strip())
                self.events_changed.notify_all()

    def await_event(self, event, seconds=30):
        """Waits until the service printed the event."""
        with self.events_changed:
            assert self.events_changed.wait_for(lambda: event in self.events, seconds), \
                "the fake service did not report %r within %d s; its events: %r" % (event, seconds, self.events)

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
        self.reader.join(30)
        self.process.stdout.close()
        self.folder.cleanup()


def open_device(service):
    """Switches the device on (flash reads need its power) and opens it, once
    the library took the fake service: a library that lost an earlier
    service connects to the next one on its own schedule, which a loaded
    machine stretches past the 5 s that a call waits for the service. A
    state query starts the library's connection without waiting for it."""
    pyqel.UsbConnected()
    service.await_event("connected")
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
