"""A device whose coordinates block is shorter than its microphone count."""
import pytest

import pyqel
from conftest import open_device


@pytest.fixture(scope="module")
def opened(fake_service_factory):
    open_device(fake_service_factory("config default\nflash short-mics\n"))
    yield
    pyqel.Close()


def test_short_coordinates_raise_their_own_code_not_the_last_error(opened):
    with pytest.raises(pyqel.exception) as raised:
        pyqel.MicrophoneCoords()
    assert str(raised.value) == ("Error at MicrophoneCoords: Unable to read all requested data from flash "
                                 "(rc=0x23200304)")
    # The library's own record is the successful coordinates read.
    assert pyqel.LastError() == 0
    assert pyqel.FunctionX("Qel00000210") == "QelGetMicrophoneCoordinates"
