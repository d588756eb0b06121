"""The module against the fake service: settings through the client
library, the code tables end to end, identity and versions."""
import os
import re

import pytest

import pyqel
from conftest import open_device

PROVIDED = os.environ.get("QEL_PROVIDED_EXPORTS", "").split()


def needs(*exports):
    missing = [e for e in exports if e not in PROVIDED]
    return pytest.mark.skipif(bool(missing), reason="not in this library: " + " ".join(missing))


@pytest.fixture(scope="module")
def service(fake_service_factory):
    # A device with the simulated default flash.
    return fake_service_factory("config default\nflash default\n")


@needs("QelGetServiceVersion")
def test_service_version_is_unknown_before_open(service):
    assert pyqel.ServiceVersion() == (255, 255, 65535)


@pytest.fixture(scope="module")
def opened(service):
    open_device(service)
    yield service
    pyqel.Close()


def rc_of(error):
    return int(str(error).rsplit("rc=0x", 1)[1].rstrip(")").strip(), 16)


SETTINGS = [
    # (what is called, the query, what it reports)
    (lambda: pyqel.SetCameraResolution("x", 102), pyqel.GetCameraResolution, (640, 480, "640x480")),
    (lambda: pyqel.SetCameraResolution("1024X768"), pyqel.GetCameraResolution, (1024, 768, "1024x768")),
    (lambda: pyqel.SetTimeDomainFrameOrder("scan", 0), pyqel.GetTimeDomainFrameOrder, "scan"),
    (lambda: pyqel.SetTimeDomainFrameOrder("BLOCK"), pyqel.GetTimeDomainFrameOrder, "block"),
    (lambda: pyqel.FunctionX("Qel00000003", (136, 7)), pyqel.GetTimeDomainFrameOrder,
     "Unknown frame order: (code=7)"),
    (lambda: pyqel.SetFrequencyDomainWindow("VoN HaNn"), pyqel.GetFrequencyDomainWindow, "Hanning"),
    (lambda: pyqel.SetFrequencyDomainWindow("BLACKMAN_HARRIS"), pyqel.GetFrequencyDomainWindow,
     "Blackman-Harris"),
    (lambda: pyqel.SetFrequencyDomainWindow("bogus"), pyqel.GetFrequencyDomainWindow, "Rectangular"),
    (lambda: pyqel.SetFrequencyDomainWindow("anything", 2), pyqel.GetFrequencyDomainWindow, "Hamming"),
    (lambda: pyqel.SetImageFormat("PNG"), pyqel.GetImageFormat, "png"),
    (lambda: pyqel.SetImageProperty("Gamma", 40), lambda: pyqel.GetImageProperty("GAMMA"), 40),
    (lambda: pyqel.SetCameraId(-5), pyqel.GetCameraId, -1),
    (lambda: pyqel.SetFrequencyDomainOverlap([1]), pyqel.GetFrequencyDomainOverlap, True),
    (lambda: pyqel.SetFrequencyDomainOverlap(0), pyqel.GetFrequencyDomainOverlap, False),
    (lambda: pyqel.SetTimeDomainTakeFrames(5), pyqel.GetTimeDomainTakeFrames, 5),
    (lambda: pyqel.SetJpgCompression(80), pyqel.GetJpgCompression, 80),
    (lambda: pyqel.SetBlockSize(512), pyqel.GetBlockSize, 512),
]


# The fake takes any camera; a real service only one it can open.
FAKE_ONLY_SETTINGS = [
    (lambda: pyqel.SetCameraId(3), pyqel.GetCameraId, 3),
]


@pytest.mark.parametrize("change,query,expected", SETTINGS)
def test_a_setting_reads_back(opened, change, query, expected):
    change()
    assert query() == expected


@pytest.mark.parametrize("change,query,expected", FAKE_ONLY_SETTINGS)
def test_a_setting_of_the_fake_reads_back(opened, change, query, expected):
    change()
    assert query() == expected


REFUSED = [
    (lambda: pyqel.SetImageFormat("gif"), "QelSetImageFormat", 0x23200212),
    (lambda: pyqel.SetSampleRate(12345), "QelSetSampleRate", 0x23200208),
    (lambda: pyqel.SetTimeDomainFrameOrder("diagonal"), "QelSetTimeDomainFrameOrder", 0x23200212),
    (lambda: pyqel.SetImageProperty("exposure", 10), "QelSetImageProperty", 0x23200212),
]


@pytest.mark.parametrize("call,export,code", REFUSED)
def test_a_refused_setting_raises_with_the_export_and_the_library_code(opened, call, export, code):
    with pytest.raises(pyqel.exception) as raised:
        call()
    assert str(raised.value).startswith("Error at %s: " % export)
    assert rc_of(raised.value) == code
    assert pyqel.LastError() == code


def test_sample_rates_of_the_family_each_read_back(opened):
    rates = pyqel.SampleRateList()
    assert rates and all(isinstance(r, int) for r in rates)
    for rate in rates:
        pyqel.SetSampleRate(rate)
        assert pyqel.GetSampleRate() == rate


def test_microphone_coordinates_are_one_pair_per_microphone(opened):
    count = pyqel.MicrophoneCount()
    pairs = pyqel.MicrophoneCoords()
    assert count > 0 and len(pairs) == count
    assert all(isinstance(x, float) and isinstance(y, float) for x, y in pairs)
    assert len(set(pairs)) == count


@needs("QelGetDllVersion", "QelGetServiceVersion")
def test_versions_after_open(opened):
    assert pyqel.DllVersion() == (3, 2, 5)
    assert pyqel.ServiceVersion() == (3, 2, 5)


@needs("QelGetStatus", "QelGetDeviceHandleStatus", "QelGetUsbConnectionStatus")
def test_status_of_the_open_device(opened):
    status, ok = pyqel.ArrayStatus()
    assert ok is True and status & pyqel.QEL_STATUS_OPEN
    assert pyqel.HandleOpened() is True
    assert pyqel.UsbConnected() is True


@needs("QelSaveConfiguration", "QelLoadConfiguration")
def test_a_saved_configuration_has_crlf_lines_and_loads_back(opened, tmp_path):
    path = str(tmp_path / "saved.xml")
    pyqel.SaveConfig(path)
    data = open(path, "rb").read()
    assert data.count(b"\r\n") > 1 and data.count(b"\n") == data.count(b"\r\n")
    pyqel.LoadConfig(path)


def test_texts_reach_the_library_as_utf8(opened):
    pyqel.SetLogfileRoot("C:\\Data\\R\u00f6\u00f6t")
    assert pyqel.GetLogfileRoot() == "C:\\Data\\R\u00f6\u00f6t"


def test_source_file_queries_report_the_flag_as_their_shape_says(opened):
    # TD reports its flag as a number, FD and image as True or False.
    td, fd, image = pyqel.GetTimeDomainSourceFile(), pyqel.GetFrequencyDomainSoureFile(), pyqel.GetImageSourceFile()
    assert td == ("", 0) and type(td[1]) is int
    assert fd == ("", False) and type(fd[1]) is bool
    assert image == ("", False) and type(image[1]) is bool


# What a documentation string says its method returns, in the words the
# strings use, as the shape that shape_of gives a value: a tuple of types,
# a list, True or False, an integer, a string. None when it names no shape.
DOCUMENTED_TYPES = {"string": "str", "bool": "bool", "unsigned int": "int"}


def documented_shape(doc):
    text = doc.split("\\", 1)[1]
    if "(maj, min, build)" in text:
        return "(int, int, int)"
    for group in re.findall(r"\(([a-z ,]+)\)", text):
        words = [w.strip() for w in group.split(",")]
        if len(words) > 1 and all(w in DOCUMENTED_TYPES for w in words):
            return "(%s)" % ", ".join(DOCUMENTED_TYPES[w] for w in words)
    for phrase, shape in (("list of coordinate pair tuples", "list of (float, float)"),
                          ("list of unsigned int", "list of int"), ("True", "bool"), ("integer", "int"),
                          ("string", "str")):
        if phrase in text:
            return shape
    return None


def shape_of(value):
    if isinstance(value, tuple):
        return "(%s)" % ", ".join(shape_of(v) for v in value)
    if isinstance(value, list):
        return "list of " + shape_of(value[0]) if value else "list"
    return type(value).__name__


# Arguments of the queries that take one; queries left out need an
# acquisition, a camera or a recorded file (the read path has its own tests).
QUERY_ARGUMENTS = {"GetImageProperty": ("brightness",)}
NOT_CALLED_HERE = {"Read", "ReadImmediate", "CaptureImage", "GetTimeDomainFramesAvailable",
                   "GetFrequencyDomainFramesAvailable", "SetTimeDomainSourceFile", "SetFrequencyDomainSourceFile",
                   "SetImageSourceFile"}


def test_every_query_returns_the_shape_its_documentation_names(opened):
    queries = [name for name in dir(pyqel)
               if callable(getattr(pyqel, name)) and "Return" in (getattr(pyqel, name).__doc__ or "")
               and name not in NOT_CALLED_HERE]
    assert len(queries) > 40
    wrong = []
    for name in queries:
        documented = documented_shape(getattr(pyqel, name).__doc__)
        returned = shape_of(getattr(pyqel, name)(*QUERY_ARGUMENTS.get(name, ())))
        if documented != returned:
            wrong.append("%s: documented %s, returned %s" % (name, documented, returned))
    assert not wrong, "\n".join(wrong)
