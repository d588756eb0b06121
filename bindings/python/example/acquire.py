#!/usr/bin/env python3
"""acquire.py: a small Python application of the pyqel module.

It waits for QelService, opens the device, selects the highest sample rate
and block 256, enables time-domain (TD) and frequency-domain (FD) frames,
reads them as 3D NumPy arrays for a few seconds, stops, closes and prints a
summary.

It also checks what it read, for the simulated device's ramp pattern
(sample i of microphone m in acquired frame k is
(k & 0x7FF) << 20 | (m & 0x1FF) << 11 | (i & 0x7FF)):
  - every TD frame holds exactly that, and the frame numbers follow one
    another from read to read (no frame lost or repeated);
  - every FD frame equals NumPy's FFT of its TD frame: per microphone,
    bins 0 to B/2 - 1 as (real, imaginary) pairs, within single-precision
    rounding.
The exit status is 0 only when frames came and every check held.

    acquire.py [seconds]      default 2
"""
import sys
import time

import numpy as np

import pyqel

BLOCK = 256
FRAMES_PER_READ = 16
SERVICE_WAIT_SECONDS = 30
HISTORY = 64  # TD frames kept for pairing with their FD frames

BAD_SERVICE = 0x23200407
# What the library's last-error text names when it cannot reach the service
# and waiting will not help: a QEL_PORT_BASE that is no port base, a port
# held by a process of another user, a service that does not serve this
# user. (The library raises these at a raising site of their own, which
# pyqel does not show: LastError() reads the code without it.)
FINAL_REASONS = ("QEL_PORT_BASE is ", " is held by a process of user ", " does not serve user ")


def final_failure():
    """True when the last failure was one that waiting will not mend."""
    text = pyqel.LastErrorString()
    return pyqel.LastError() == BAD_SERVICE and any(reason in text for reason in FINAL_REASONS)


def open_device():
    """Opens the device, waiting for the service to come up and find it;
    a failure that waiting will not mend ends the wait at once."""
    end = time.monotonic() + SERVICE_WAIT_SECONDS
    while True:
        try:
            pyqel.Open()
            return
        except pyqel.exception:
            if final_failure() or time.monotonic() >= end:
                raise
            time.sleep(0.1)


def ramp(number, mics, block):
    """The ramp frame of frame number `number` (low 11 bits), microphone-major."""
    m = np.arange(mics, dtype=np.uint32)[:, None]
    i = np.arange(block, dtype=np.uint32)[None, :]
    return (((number & 0x7FF) << 20) | ((m & 0x1FF) << 11) | (i & 0x7FF)).astype(np.uint32).view(np.int32)


class Check:
    def __init__(self, mics, block):
        self.mics, self.block = mics, block
        self.next_number = None
        self.history = {}
        self.td_frames = self.fd_frames = self.fd_unpaired = 0
        self.td_errors = self.fd_errors = 0

    def complain(self, count, text):
        if count < 5:
            print("acquire.py: " + text, file=sys.stderr)

    def td(self, frames):
        for frame in frames:
            number = (int(frame[0, 0]) >> 20) & 0x7FF
            if self.next_number is not None and number != self.next_number:
                self.complain(self.td_errors, "TD frame %d carries number %d, expected %d"
                              % (self.td_frames, number, self.next_number))
                self.td_errors += 1
            wrong = np.count_nonzero(frame != ramp(number, self.mics, self.block))
            if wrong:
                self.complain(self.td_errors, "TD frame %d (number %d): %d samples differ from the ramp"
                              % (self.td_frames, number, wrong))
                self.td_errors += 1
            self.history[number] = frame.copy()
            self.history.pop((number - HISTORY) & 0x7FF, None)
            self.next_number = (number + 1) & 0x7FF
            self.td_frames += 1

    def fd(self, frames):
        for frame in frames:
            # Bin 0 of microphone 0 is the sum of its samples: the frame
            # number sits in bits 20 and up of their mean.
            number = (int(round(float(frame[0, 0]) / self.block)) >> 20) & 0x7FF
            self.fd_frames += 1
            td = self.history.get(number)
            if td is None:
                self.fd_unpaired += 1
                continue
            x = td.astype(np.float64)
            spectrum = np.fft.fft(x, axis=1)[:, :self.block // 2]
            expected = np.empty((self.mics, self.block))
            expected[:, 0::2], expected[:, 1::2] = spectrum.real, spectrum.imag
            # The service transforms single-precision samples in single
            # precision: allow a few units in the last place of the largest bin.
            tolerance = 2.0 * self.block + np.abs(x).sum(axis=1, keepdims=True) * 1e-5
            wrong = np.count_nonzero(np.abs(frame - expected) > tolerance)
            if wrong:
                self.complain(self.fd_errors, "FD frame %d (number %d): %d values differ from the FFT"
                              % (self.fd_frames - 1, number, wrong))
                self.fd_errors += 1


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 2.0
    try:
        open_device()
    except pyqel.exception as error:
        print("acquire.py: %s" % error, file=sys.stderr)
        return 1
    rate = max(pyqel.SampleRateList())
    pyqel.SetSampleRate(rate)
    pyqel.SetBlockSize(BLOCK)
    pyqel.SetTimeDomainEnabled(True)
    pyqel.SetTimeDomainFrameOrder("block")
    pyqel.SetFrequencyDomainEnabled(True)
    pyqel.SetFrequencyDomainOverlap(False)
    pyqel.SetReadFormat("3D")
    pyqel.SetMaxFrames(FRAMES_PER_READ)
    mics = pyqel.MicrophoneCount()
    check = Check(mics, BLOCK)
    status = 0
    pyqel.Start()
    start = time.monotonic()
    try:
        while time.monotonic() - start < seconds:
            td, fd, _ = pyqel.Read()
            check.td(td)
            check.fd(fd)
    except pyqel.exception as error:
        print("acquire.py: %s" % error, file=sys.stderr)
        status = 1
    elapsed = time.monotonic() - start
    pyqel.Stop()
    pyqel.Close()
    print("acquire.py: %d microphones, %d samples/s, block %d, %.1f s" % (mics, rate, BLOCK, elapsed))
    print("  TD frames %d (about %.0f expected), %d wrong" % (check.td_frames, elapsed * rate / BLOCK,
                                                             check.td_errors))
    print("  FD frames %d, %d checked against NumPy's FFT, %d wrong"
          % (check.fd_frames, check.fd_frames - check.fd_unpaired, check.fd_errors))
    checked = check.fd_frames - check.fd_unpaired
    if status or check.td_frames == 0 or checked == 0 or check.td_errors or check.fd_errors:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
