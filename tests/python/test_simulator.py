"""The module against QelService on the simulated device: the settings
rows of the fake service's tests, and what only the device holds
(identity, firmware, coordinates, the streamed ramp)."""
import numpy as np
import pytest

import pyqel
from conftest import open_when_found, simulated_service
# The rows shared with the fake service run here against this module's
# device.
from test_fake_service import (needs, test_a_refused_setting_raises_with_the_export_and_the_library_code,  # noqa: F401
                               test_a_saved_configuration_has_crlf_lines_and_loads_back, test_a_setting_reads_back,
                               test_versions_after_open)


@pytest.fixture(scope="module")
def opened():
    with simulated_service():
        open_when_found()
        yield
        pyqel.Close()


def test_coordinates_are_the_flash_pairs_of_every_microphone(opened):
    count = pyqel.MicrophoneCount()
    pairs = pyqel.MicrophoneCoords()
    assert count > 0 and len(pairs) == count
    assert len(set(pairs)) == count


@needs("QelGetFirmwareVersion")
def test_firmware_version_is_the_device_program_version(opened):
    # The simulated device's program version word is 0x00020314.
    assert pyqel.FirmwareVersion() == (2, 3, 20)


@needs("QelGetArrayModel")
def test_identity_texts_are_the_arrays(opened):
    assert pyqel.SerialNumber() == "SIM0001"
    assert pyqel.Model() and pyqel.Description()


def ramp(number, mics, block):
    """The simulated device's ramp frame (microphone-major): sample i of
    microphone m in frame k is (k & 0x7FF) << 20 | (m & 0x1FF) << 11 | i."""
    m = np.arange(mics, dtype=np.uint32)[:, None]
    i = np.arange(block, dtype=np.uint32)[None, :]
    return (((number & 0x7FF) << 20) | (m << 11) | i).astype(np.uint32).view(np.int32)


@pytest.mark.parametrize("order", ["block", "scan"])
def test_ramp_frames_are_exact_and_continuous_in_both_orders(opened, order):
    pyqel.SetBlockSize(256)
    pyqel.SetTimeDomainEnabled(True)
    pyqel.SetFrequencyDomainEnabled(False)
    pyqel.SetCameraEnabled(False)
    pyqel.SetTimeDomainFrameOrder(order)
    pyqel.SetReadFormat("3D")
    pyqel.SetMaxFrames(8)
    mics = pyqel.MicrophoneCount()
    pyqel.Start()
    try:
        numbers = []
        while len(numbers) < 200:
            td = pyqel.Read()[0]
            for frame in td:
                number = (int(frame.ravel()[0]) >> 20) & 0x7FF
                expected = ramp(number, mics, 256)
                assert np.array_equal(frame, expected if order == "block" else expected.T)
                numbers.append(number)
    finally:
        pyqel.Stop()
    assert [(b - a) & 0x7FF for a, b in zip(numbers, numbers[1:])] == [1] * (len(numbers) - 1)
