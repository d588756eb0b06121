#!/usr/bin/python3
"""Golden files of the configuration XML text and of the data-log file header.

This script is an independent model of both formats, written from their
description (element tree, line layout, number formats, field offsets); it
never runs the C++ code. The C++ tests build the same scenarios and compare
their output with these files byte for byte.

    make_golden.py           writes the golden files beside this script
    make_golden.py --check   regenerates them in memory and exits 1 when a
                             checked-in file differs

Standard library only.
"""

import os
import struct
import sys
import time
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------
# Configuration model: registers, tables and texts with their defaults.

UNSET = 0x87654321
PROPERTY_UNSET = 0x77777777
BUILD_VERSION = 0x03020005
CONFIG_VERSION = 0x03020000
NO_VERSION = 0xFFFFFFFF
FLT_MAX = 3.4028234663852886e38

REGISTER_DEFAULTS = {
    4: 0, 28: 1, 29: 1, 38: 0x1B1, 68: 0, 71: 0, 72: 0, 79: 0, 80: 0, 83: 1, 84: 0,
    128: 40, 130: 0, 136: 0, 138: 0, 144: 50000, 145: 256, 148: 1, 149: 0, 150: 0,
    154: 0, 155: 0, 160: 0, 161: 0xFFFF, 164: 100, 166: 1, 168: 1, 169: 95, 170: 3,
    171: 1, 172: 0, 174: 0, 208: 1024, 209: 768, 225: 200, 226: 3, 238: 0,
}
for _r in list(range(176, 186)) + list(range(192, 202)):
    REGISTER_DEFAULTS[_r] = 0
for _r in range(210, 217):
    REGISTER_DEFAULTS[_r] = PROPERTY_UNSET

SAMPLE_RATE_FAMILIES = {0: 50000, 1: 51200, 2: 128000}  # first rate of each family

PROPERTY_NAMES = ["Brightness", "Contrast", "Saturation", "Hue", "Gamma", "Sharpness", "Gain"]
PROPERTY_REGISTERS = [210, 211, 212, 213, 214, 215, 216]


class Configuration:
    """One device configuration as a freshly built one holds it."""

    def __init__(self):
        self.reg = [UNSET] * 256
        for number, value in REGISTER_DEFAULTS.items():
            self.reg[number] = value
        self.cal_coeff = [0] * 1024
        self.mic_x = [0] * 1024
        self.mic_y = [0] * 1024
        self.array = {"Model": "not found", "Desc": "not found", "Variant": "not found", "Sn": "-1"}
        self.controller = {"Model": "not found", "Desc": "not found", "Sn": "-1"}
        self.flash_format = 0xFFFF
        self.camera = {"Model": "not found", "Mfg": "not found", "Sn": "-1", "UsbName": "not found"}
        self.ranges = [(0.0, 100.0)] * 7
        self.window = []
        self.td_path = ""
        self.fd_path = ""
        self.image_path = ""

    def set_last_mic(self, value):
        self.reg[4] = value
        self.reg[128] = (value + 1) & 0xFFFFFFFF

    def set_family(self, family):
        self.reg[72] = family
        self.reg[71] = 0
        self.reg[144] = SAMPLE_RATE_FAMILIES[family]


class Collection:
    def __init__(self, side, count):
        self.config_version = CONFIG_VERSION
        self.service_version = BUILD_VERSION if side == "service" else NO_VERSION
        self.dll_version = BUILD_VERSION if side == "library" else NO_VERSION
        self.configs = [Configuration() for _ in range(count)]


# ---------------------------------------------------------------------------
# Text of the configuration XML.

CRLF = "\r\n"


def f32(value):
    """The value rounded to a 32-bit float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def leaf(name, value):
    return "<%s>%s</%s>%s" % (name, value, name, CRLF)


def num(name, value):
    return leaf(name, "%d" % (value & 0xFFFFFFFF))


def start(name):
    return "<%s>%s" % (name, CRLF)


def end(name):
    return "</%s>%s" % (name, CRLF)


def path_element(path):
    return start("Path") + path + end("Path")


def version(name, word):
    return (start(name) + num("Major", word >> 24) + num("Minor", (word >> 16) & 0xFF)
            + num("Revision", word & 0xFFFF) + end(name))


def coordinate(element):
    value = f32(f32(element & 0x7FFF) / f32(10.0))
    if element > 0x7FFF:
        value = -value
    return "%6.1f" % value


def signed32(word):
    return word - (1 << 32) if word & 0x80000000 else word


def stream_logging(path):
    text = "<Logging>" + num("Enabled", 1 if path else 0)
    if path:
        text += path_element(path)
    return text + end("Logging")


def configuration_xml(c):
    r = c.reg
    out = [leaf("Model", c.array["Model"]), leaf("Desc", c.array["Desc"])]
    if c.array["Variant"] != "not found":
        out.append(leaf("Variant", c.array["Variant"]))
    out.append(leaf("Sn", c.array["Sn"]))
    # Controller
    out.append(start("Controller"))
    for key in ("Model", "Desc", "Sn"):
        out.append(leaf(key, c.controller[key]))
    out.append(start("FirmwareVersion") + num("Major", (r[1] >> 16) & 0xFF) + num("Minor", (r[1] >> 8) & 0xFF)
               + num("Revision", r[1] & 0xFF) + end("FirmwareVersion"))
    out.append(num("FlashFormat", c.flash_format) + num("SrRangeEnum", r[72]) + end("Controller"))
    # Settings
    out.append(start("Settings") + num("SampleRate", r[144]) + num("BlockSize", r[145]))
    out.append(start("Calibration") + num("Enabled", r[68]) + start("Coefficients")
               + num("NumCoeff", len(c.cal_coeff)))
    for i, element in enumerate(c.cal_coeff):
        out.append(leaf("Coeff%d" % i, "%f" % (element / 65536.0)))
    out.append(end("Coefficients") + end("Calibration"))
    out.append(start("TimeDomain") + num("Enabled", r[148]) + num("FrameOrder", r[136]) + stream_logging(c.td_path)
               + num("Skip", r[84]) + num("Take", r[83]) + start("FrameBuffering") + num("NumFrames", r[155])
               + end("FrameBuffering") + end("TimeDomain"))
    out.append(start("FrequencyDomain") + num("Enabled", r[149]) + stream_logging(c.fd_path) + num("Overlap", r[150])
               + start("FrameBuffering") + num("NumFrames", r[154]) + end("FrameBuffering"))
    out.append(start("Window") + num("WindowType", r[130]))
    if r[130] == 1:
        out.append(start("CustomWindow") + num("NumCoeff", len(c.window)))
        for i, coeff in enumerate(c.window):
            out.append(leaf("Coeff%d" % i, "%f" % f32(coeff)))
        out.append(end("CustomWindow"))
    out.append(end("Window") + end("FrequencyDomain"))
    # Camera, inside the configuration's Settings
    out.append(start("Camera"))
    for key in ("Model", "Mfg", "Sn", "UsbName"):
        out.append(leaf(key, c.camera[key]))
    out.append(start("Settings") + num("Id", r[161]) + num("Enabled", r[160]) + num("CalEnabled", r[166]))
    out.append(start("Logging") + num("Enabled", 1 if c.image_path else 0))
    if c.image_path:
        out.append(path_element(c.image_path))
    out.append(end("Logging"))
    out.append(start("Resolution") + num("Code", r[164]) + num("Width", r[208]) + num("Height", r[209])
               + end("Resolution"))
    out.append(start("Format") + num("Code", r[168]) + num("Jpg", r[169]) + num("Png", r[170]) + end("Format"))
    out.append(num("ColorMode", r[171]) + num("FramesPerImage", r[174]))
    out.append(start("Properties"))
    for name, number, (low, high) in zip(PROPERTY_NAMES, PROPERTY_REGISTERS, c.ranges):
        word = r[number]
        value = float(PROPERTY_UNSET) if word == PROPERTY_UNSET else signed32(word) / 100.0
        out.append(start(name) + leaf("Value", "%f" % value) + leaf("Min", "%f" % low) + leaf("Max", "%f" % high)
                   + end(name))
    out.append(end("Properties") + end("Settings") + end("Camera"))
    out.append(end("Settings"))
    # Microphones
    out.append(start("MicrophonePcb") + num("NumPcb", 1) + start("Pcb0") + start("Microphones") + num("NumMics", r[128])
               + start("Coordinates") + leaf("Units", "mm"))
    for i in range(len(c.mic_x)):
        out.append(start("Mic%d" % i) + leaf("X", coordinate(c.mic_x[i])) + leaf("Y", coordinate(c.mic_y[i]))
                   + end("Mic%d" % i))
    out.append(end("Coordinates") + end("Microphones") + end("Pcb0") + end("MicrophonePcb"))
    return "".join(out)


def collection_xml(col):
    out = [start("QelConfiguration"), leaf("Company", "Orvane"), start("VersionInfo"),
           version("ConfigVersion", col.config_version), version("ServiceVersion", col.service_version),
           version("DllVersion", col.dll_version), end("VersionInfo"), start("Hardware"), start("Arrays"),
           num("NumArrays", len(col.configs))]
    for i, c in enumerate(col.configs):
        out.append(start("Array%d" % i) + configuration_xml(c) + end("Array%d" % i))
    out.append(end("Arrays") + end("Hardware") + end("QelConfiguration"))
    return "".join(out).encode("latin-1")


# The edge scenario (the C++ test builds the same one).
EDGE_DESC = "Test array with a long description: " + "0123456789" * 30
EDGE_TD_PATH = "/data/" + "long_folder_name_" * 16 + "/230203_140509_TD.log"
EDGE_IMAGE_PATH = "/data/230203_140509/230203_140509_IMAGE.bin"
EDGE_WINDOW = [0.0, 0.5, 1.0, -0.0, FLT_MAX, 1e-7]


def edge_collection():
    col = Collection("service", 1)
    c = col.configs[0]
    c.array.update(Model="QA-40", Desc=EDGE_DESC, Variant="", Sn="A123")
    c.controller.update(Model="QC-1", Desc="Controller board", Sn="C999")
    c.flash_format = 2
    c.set_last_mic(3)
    c.set_family(1)
    c.reg[144] = 32000
    c.reg[145] = 1024
    c.reg[155] = UNSET
    c.reg[154] = 7
    c.reg[68] = 1
    c.cal_coeff = [65536, 65537, 0x8000]
    c.td_path = EDGE_TD_PATH
    c.image_path = EDGE_IMAGE_PATH
    c.reg[149] = 1
    c.reg[150] = 1
    c.reg[130] = 1
    c.window = list(EDGE_WINDOW)
    c.camera.update(Model="CamModel", Mfg="CamMaker", Sn="00000", UsbName="USB CAM")
    c.reg[161] = 0
    c.reg[160] = 1
    c.reg[210] = 12749
    c.reg[211] = (-6400) & 0xFFFFFFFF
    c.ranges = list(c.ranges)
    c.ranges[0] = (-64.0, 64.0)
    c.ranges[6] = (0.0, 255.5)
    c.mic_x = [0x8005, 5, 0x7FFF, 0x8000]
    c.mic_y = [0, 0x7FFF, 5, 0x8005]
    return col


def check_xml(name, data, arrays, mics):
    """Literal facts of the format, checked on the generated text."""
    text = data.decode("latin-1")
    assert text.startswith("<QelConfiguration>\r\n"), name
    assert text.endswith("</QelConfiguration>\r\n"), name
    assert "\n" not in text.replace("\r\n", ""), name + ": bare line feed"
    assert "<?xml" not in text, name
    lines = text.split("\r\n")[:-1]
    assert all(line.startswith("<") or line.startswith("/") for line in lines), name
    root = ElementTree.fromstring(data)
    hardware = root.find("Hardware/Arrays")
    assert int(hardware.find("NumArrays").text) == arrays == len([e for e in hardware if e.tag.startswith("Array")])
    for i in range(arrays):
        a = hardware.find("Array%d" % i)
        assert [e.tag for e in a][-3:] == ["Controller", "Settings", "MicrophonePcb"], name
        assert a.find("Settings/Camera/Settings/Properties/Gain/Value") is not None, name
        coords = a.find("MicrophonePcb/Pcb0/Microphones/Coordinates")
        assert len([e for e in coords if e.tag.startswith("Mic")]) == mics, name
    assert "<ConfigVersion>\r\n<Major>3</Major>\r\n<Minor>2</Minor>\r\n<Revision>0</Revision>" in text


def generate_xml():
    files = {}
    g1 = collection_xml(Collection("service", 1))
    check_xml("new_service_1", g1, 1, 1024)
    t1 = g1.decode("latin-1")
    assert "<SampleRate>50000</SampleRate>\r\n" in t1
    assert t1.count("<Logging><Enabled>0</Enabled>\r\n</Logging>\r\n") == 2
    assert "<ServiceVersion>\r\n<Major>3</Major>\r\n<Minor>2</Minor>\r\n<Revision>5</Revision>" in t1
    assert "<DllVersion>\r\n<Major>255</Major>\r\n<Minor>255</Minor>\r\n<Revision>65535</Revision>" in t1
    assert "<Variant>" not in t1
    assert t1.count("<X>   0.0</X>") == 1024 and t1.count(">0.000000</Coeff") == 1024
    assert t1.count("<Value>2004318071.000000</Value>") == 7
    assert "<Major>101</Major>\r\n<Minor>67</Minor>\r\n<Revision>33</Revision>" in t1
    files["new_service_1.xml"] = g1

    g2 = collection_xml(Collection("library", 2))
    check_xml("new_library_2", g2, 2, 1024)
    assert "<DllVersion>\r\n<Major>3</Major>\r\n<Minor>2</Minor>\r\n<Revision>5</Revision>" in g2.decode("latin-1")
    files["new_library_2.xml"] = g2

    g3 = collection_xml(edge_collection())
    check_xml("edge_service_1", g3, 1, 4)
    t3 = g3.decode("latin-1")
    for expected in ("<X>  -0.5</X>", "<X>   0.5</X>", "<Y>3276.7</Y>", "<X>  -0.0</X>", "<Coeff0>1.000000</Coeff0>",
                     "<Coeff1>1.000015</Coeff1>", "<Variant></Variant>\r\n", "<NumFrames>2271560481</NumFrames>",
                     "<Coeff4>340282346638528859811704183484516925440.000000</Coeff4>",
                     "<Coeff3>-0.000000</Coeff3>", "<Value>127.490000</Value>", "<Value>-64.000000</Value>",
                     "<Max>255.500000</Max>", "<Logging><Enabled>1</Enabled>\r\n<Path>\r\n/data/",
                     "<Logging>\r\n<Enabled>1</Enabled>\r\n<Path>\r\n" + EDGE_IMAGE_PATH + "</Path>\r\n</Logging>\r\n"):
        assert expected in t3, expected
    files["edge_service_1.xml"] = g3
    return files


# ---------------------------------------------------------------------------
# Data-log file header: 1024 bytes, little-endian, unlisted bytes zero.

DATA_TYPES = {1: b"_ORVMIC\0", 2: b"_ORVFFT\0", 16: b"_ORVIMG\0"}


def put_text(image, offset, text):
    if len(text) <= 256:
        image[offset:offset + len(text)] = text


def header(reg, tz, when, log_id, path, xml_name):
    os.environ["TZ"] = tz
    time.tzset()
    local = time.localtime(when)
    utc = time.gmtime(when)
    offset = local.tm_hour - utc.tm_hour
    if offset > 11:
        offset -= 24
    if offset < -12:
        offset += 24
    image = bytearray(1024)
    struct.pack_into("<8sI", image, 0, b"ORVFILE\0", 9)
    struct.pack_into("<HBBBBBbB", image, 32, local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, offset, 1 if local.tm_isdst > 0 else 0)
    struct.pack_into("<16s", image, 48, time.strftime("%y%m%d_%H%M%S", local).encode())
    struct.pack_into("<6I", image, 72, BUILD_VERSION, BUILD_VERSION, reg[1], reg[128], reg[144], reg[145])
    if log_id in DATA_TYPES:
        struct.pack_into("<8s", image, 128, DATA_TYPES[log_id])
    struct.pack_into("<3I", image, 160, reg[136], reg[84], reg[83])
    struct.pack_into("<2I", image, 192, reg[150], reg[130])
    struct.pack_into("<4I", image, 224, reg[168], reg[174], reg[168], reg[172])
    put_text(image, 512, path)
    put_text(image, 768, xml_name)
    return bytes(image)


# The header scenarios (the C++ test builds the same ones).
TD_PATH = b"/data/230203_140509/230203_140509_TD.log"
PATH_256 = b"/data/" + b"p" * 243 + b"_FD.log"
XML_300 = b"/data/" + b"x" * 290 + b".xml"


def generate_headers():
    files = {}
    c = Configuration()
    td = header(c.reg, "<+01>-1", 1675429509, 1, TD_PATH, b"230203_140509.xml")
    # 14:05:09 on 3 February 2023, one hour east of UTC.
    assert td[32:41] == bytes([0xE7, 0x07, 2, 3, 14, 5, 9, 1, 0])
    assert td[48:64] == b"230203_140509\0\0\0" and td[128:136] == b"_ORVMIC\0"
    files["td_header.bin"] = td

    c = Configuration()
    c.reg[1] = 0x00030205
    c.set_last_mic(63)
    c.reg[144] = 25000
    c.reg[145] = 1024
    c.reg[136] = 1
    c.reg[84] = 2
    c.reg[83] = 3
    c.reg[150] = 1
    c.reg[130] = 3
    c.reg[168] = 2
    c.reg[174] = 5
    c.reg[172] = 123456
    image = header(c.reg, "CET-1CEST,M3.5.0,M10.5.0/3", 1688385600, 16, b"/data/230703_140000_IMAGE.bin",
                   b"230703_140000.xml")
    # 14:00:00 summer time in Central Europe: two hours east of UTC.
    assert image[39] == 2 and image[40] == 1
    assert struct.unpack_from("<4I", image, 224) == (2, 5, 2, 123456)
    files["image_header.bin"] = image

    assert len(PATH_256) == 256 and len(XML_300) == 300
    long_texts = header(Configuration().reg, "<-05>5", 1700000000, 2, PATH_256, XML_300)
    assert long_texts[39] == 0xFB and long_texts[512:768] == PATH_256 and long_texts[768:] == bytes(256)
    files["fd_long_texts_header.bin"] = long_texts
    return files


def main():
    files = generate_xml()
    files.update(generate_headers())
    check = "--check" in sys.argv[1:]
    status = 0
    for name, data in sorted(files.items()):
        target = os.path.join(HERE, name)
        if check:
            try:
                with open(target, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                print("differs: " + name)
                status = 1
        else:
            with open(target, "wb") as f:
                f.write(data)
    return status


if __name__ == "__main__":
    sys.exit(main())
