"""FD frames of the simulated device's sine pattern through the module:
microphone m carries a whole number 8 + m of periods per block, so its
FFT has its one line at complex pair 8 + m. So has every overlap frame:
the half-block shift keeps whole periods, and the zero-padded first one
keeps its main lobe there."""
import numpy as np
import pytest

import pyqel
from conftest import open_when_found, simulated_service

SINE_ARRAY = "[device.1]\nmicrophones = 64\npattern = sine\n"
BLOCK = 256


@pytest.fixture(scope="module")
def opened():
    with simulated_service(SINE_ARRAY):
        open_when_found()
        yield
        pyqel.Close()


def peak_pairs(frame):
    """The complex pair of largest power of every microphone of one FD
    frame (per microphone, block size floats: real, imaginary, ...)."""
    pairs = frame.reshape(frame.shape[0], -1, 2).astype(np.float64)
    return np.argmax((pairs ** 2).sum(axis=2), axis=1)


@pytest.mark.parametrize("read_format,overlap", [("2D", False), ("3D", False), ("2D", True), ("3D", True)])
def test_every_microphones_fd_peak_is_at_pair_8_plus_m(opened, read_format, overlap):
    pyqel.SetBlockSize(BLOCK)
    pyqel.SetTimeDomainEnabled(True)
    pyqel.SetFrequencyDomainEnabled(True)
    pyqel.SetFrequencyDomainOverlap(overlap)
    pyqel.SetCameraEnabled(False)
    pyqel.SetReadFormat(read_format)
    pyqel.SetMaxFrames(4)
    mics = pyqel.MicrophoneCount()
    assert mics == 64
    pyqel.Start()
    try:
        frames = []
        for _ in range(200):
            fd = pyqel.Read()[1]
            if fd is not None:
                frames.extend(fd if read_format == "3D" else [fd])
            if len(frames) >= 8:
                break
    finally:
        pyqel.Stop()
    assert len(frames) >= 8
    expected = 8 + np.arange(mics)
    for frame in frames:
        assert frame.shape == (mics, BLOCK)
        assert np.array_equal(peak_pairs(frame), expected)
