"""The module against QelService on the simulated device: the settings
rows of the fake service's tests, and what only the device holds
(identity, firmware, coordinates)."""
import pytest

import pyqel
from conftest import simulated_service
# The rows shared with the fake service run here against this module's
# device.
from test_fake_service import (needs, test_a_refused_setting_raises_with_the_export_and_the_library_code,  # noqa: F401
                               test_a_saved_configuration_has_crlf_lines_and_loads_back, test_a_setting_reads_back,
                               test_versions_after_open)


@pytest.fixture(scope="module")
def opened():
    with simulated_service():
        pyqel.Open()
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
