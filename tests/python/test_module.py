"""The module as loaded: attributes, exception class, methods and their
documentation, and the refusal to load without NumPy. No library call."""
import os
import subprocess
import sys

import pytest

import pyqel

CONSTANTS = [
    ("QEL_STATUS_USB", 0x1), ("QEL_STATUS_QEL", 0x4), ("QEL_STATUS_POWER", 0x8),
    ("QEL_STATUS_CAMERA", 0x10), ("QEL_STATUS_OPEN", 0x20), ("QEL_STATUS_IO", 0x200),
    ("QEL_STATUS_BLOCKED", 0x400), ("QEL_STATUS_OVERFLOW", 0x800), ("QEL_STATUS_TD_LOGGING", 0x1000),
    ("QEL_STATUS_FD_LOGGING", 0x2000), ("QEL_STATUS_IM_LOGGING", 0x4000), ("QEL_STATUS_COMM_OK", 0x40000),
    ("QEL_STATUS_NEW", 0x1000000), ("QEL_STATUS_ERROR", 0x20000000),
    ("QEL_SAMPLERATE_10000", 10000), ("QEL_SAMPLERATE_12500", 12500), ("QEL_SAMPLERATE_20000", 20000),
    ("QEL_SAMPLERATE_25000", 25000), ("QEL_SAMPLERATE_40000", 40000), ("QEL_SAMPLERATE_50000", 50000),
    ("QEL_SAMPLERATE_25600", 25600), ("QEL_SAMPLERATE_32000", 32000), ("QEL_SAMPLERATE_51200", 51200),
    ("QEL_SAMPLERATE_64000", 64000), ("QEL_SAMPLERATE_102400", 102400), ("QEL_SAMPLERATE_128000", 128000),
    ("QEL_BLOCKSIZE_64", 64), ("QEL_BLOCKSIZE_128", 128), ("QEL_BLOCKSIZE_256", 256),
    ("QEL_BLOCKSIZE_512", 512), ("QEL_BLOCKSIZE_1024", 1024), ("QEL_BLOCKSIZE_2048", 2048),
    ("QEL_INVALID_CAMERA_ID", 0xFFFF),
    ("QEL_ERR_NONE", 0x00000000), ("QEL_ERR_FTDI_BASE", 0x23200100), ("QEL_ERR_RESOURCES", 0x23200101),
    ("QEL_ERR_IO", 0x23200102), ("QEL_ERR_INVALID_IO_PARAMETER", 0x23200103),
    ("QEL_ERR_INVALID_HANDLE", 0x23200104), ("QEL_ERR_INVALID_DEVICE", 0x23200105),
    ("QEL_ERR_INVALID_COEFFICIENT", 0x23200106), ("QEL_ERR_INVALID_SERVICE_REQUEST", 0x23200107),
    ("QEL_ERR_USB_NOT_OPENED", 0x23200110), ("QEL_ERR_CHANNEL_CLOSED", 0x2320011A),
    ("QEL_ERR_MISSING_CONFIG", 0x23200200), ("QEL_ERR_CONFIG_INCOMPATIBLE", 0x23200203),
    ("QEL_ERR_CONFIG_MISMATCH", 0x23200204), ("QEL_ERR_PARAM_OUT_OF_RANGE", 0x23200207),
    ("QEL_ERR_INVALID_SAMPLE_RATE", 0x23200208), ("QEL_ERR_BLOCKSIZE_MISMATCH", 0x2320020A),
    ("QEL_ERR_FLASH_FORMAT_UNKNOWN", 0x2320020D), ("QEL_ERR_FLASH_FORMAT_INCOMPATIBLE", 0x2320020E),
    ("QEL_ERR_INVALID_NULL_POINTER", 0x23200210), ("QEL_ERR_INVALID_PARAMETER", 0x23200212),
    ("QEL_ERR_BASE", 0x23200300), ("QEL_ERR_UNKNOWN", 0x23200301), ("QEL_ERR_DISCONNECTED", 0x23200302),
    ("QEL_ERR_FLASH_READ_TIMEOUT", 0x23200304), ("QEL_ERR_FLUSH_TIMEOUT", 0x23200305),
    ("QEL_ERR_INIT_REG_READ", 0x23200306), ("QEL_ERR_NOT_FOUND", 0x23200308),
    ("QEL_ERR_NOT_OPENED", 0x23200309), ("QEL_ERR_READ_TIMEOUT", 0x2320030A),
    ("QEL_ERR_REGISTER_READ_FAIL", 0x2320030B), ("QEL_ERR_UNABLE_TO_WRITE", 0x2320030C),
    ("QEL_ERR_RAW_DATA_ERROR", 0x2320030D), ("QEL_ERR_DEVICE_IN_USE", 0x2320030E),
    ("QEL_ERR_UNKNOWN_SYSTEM", 0x2320030F), ("QEL_ERR_QEL_NOT_AVAIL", 0x23200318),
    ("QEL_ERR_USB_NOT_CONNECTED", 0x23200319), ("QEL_ERR_QEL_POWER_OFF", 0x2320031A),
    ("QEL_ERR_QEL_NOT_LOADED", 0x2320031B), ("QEL_ERR_NOT_CALIBRATED", 0x2320031E),
    ("QEL_ERR_CAMERA_NOT_OPENED", 0x2320031F), ("QEL_ERR_CAMERA_ASYNC_NOT_ALLOWED", 0x23200321),
    ("QEL_ERR_FUNCTION_OBSOLETE", 0x23200350), ("QEL_ERR_SERVICE_BASE", 0x23200400),
    ("QEL_ERR_SERVICE_UNKNOWN", 0x23200401), ("QEL_ERR_BAD_DLL_MESSAGE", 0x23200403),
    ("QEL_ERR_BAD_SERVICE_MESSAGE", 0x23200404), ("QEL_ERR_DLL_MESSAGE_NOT_SENT", 0x23200405),
    ("QEL_ERR_SERVICE_MESSAGE_NOT_SENT", 0x23200406), ("QEL_ERR_BAD_SERVICE", 0x23200407),
    ("QEL_ERR_SERVICE_UNAVAILABLE", 0x23200408), ("QEL_ERR_IO_ACTIVE", 0x23200409),
    ("QEL_ERR_BUFFER_TOO_SMALL", 0x23200411), ("QEL_ERR_IMAGE_BUFFER_OVERFLOW", 0x23200412),
    ("QEL_ERR_SERVICE_CONNECT_TIMEOUT", 0x23200420), ("QEL_ERR_SERVICE_DISCONNECT_TIMEOUT", 0x23200421),
    ("QEL_ERR_UNABLE_TO_OPEN_LOGFILE", 0x23200423), ("QEL_ERR_UNABLE_TO_OPEN_CONFIG", 0x23200424),
    ("QEL_ERR_BAD_PATH", 0x23200425), ("QEL_ERR_LOGGING_ACTIVE", 0x23200426),
    ("QEL_ERR_BAD_SOURCE_FILE", 0x23200427),
]

ABSENT = ["QEL_ERR_WRITE_TIMEOUT", "QEL_ERR_NOT_CLOSED", "QEL_ERR_SERIES_NOT_SUPPORTED",
          "QEL_ERR_RESPONSE_TIMEOUT", "QEL_ERR_CAMERA_NOT_ENABLED", "QEL_ERR_BAD_SERVICE_COMM",
          "QEL_ERR_IO_NOT_ACTIVE", "QEL_ERR_DATA_OVERFLOW", "QEL_ERR_ERRNO_BASE"]

# The methods in their published order.
METHODS = [
    "Open", "Close", "SetPowerState", "Read", "ReadImmediate", "Start", "Stop", "GetFrequencyDomainFramesAvailable",
    "GetTimeDomainFramesAvailable", "SetCameraEnabled", "GetCameraEnabled", "SetCameraId", "GetCameraId",
    "SetCameraResolution", "GetCameraResolution", "SetImageFormat", "GetImageFormat", "SetImageProperty",
    "GetImageProperty", "SetJpgCompression", "GetJpgCompression", "SetPngCompression", "GetPngCompression",
    "SetFramesPerImage", "GetFramesPerImage", "MaxImageSize", "CaptureImage", "SetSampleRate", "GetSampleRate",
    "SampleRateList", "SetBlockSize", "GetBlockSize", "LoadConfig", "SaveConfig", "SetMaxFrames", "GetMaxFrames",
    "SetReadFormat", "GetReadFormat", "SetTimeDomainEnabled",
    "GetTimeDomainEnabled", "SetTimeDomainSkipFrames", "GetTimeDomainSkipFrames", "SetTimeDomainTakeFrames",
    "GetTimeDomainTakeFrames", "SetTimeDomainFrameOrder", "GetTimeDomainFrameOrder",
    "SetTimeDomainSourceFile", "GetTimeDomainSourceFile", "SetFrequencyDomainEnabled",
    "GetFrequencyDomainEnabled", "SetFrequencyDomainOverlap", "GetFrequencyDomainOverlap",
    "SetFrequencyDomainWindow", "GetFrequencyDomainWindow", "SetFrequencyDomainWindowCoeff",
    "SetFrequencyDomainSourceFile",
    "GetFrequencyDomainSoureFile", "SetImageSourceFile", "GetImageSourceFile", "StartLogging",
    "StartTimeDomainLogging", "StartFrequencyDomainLogging", "StartImageLogging", "StopLogging",
    "StopTimeDomainLogging", "StopFrequencyDomainLogging", "StopImageLogging", "GetTimeDomainLogfileName",
    "GetFrequencyDomainLogfileName", "GetImageLogfileName", "SetLogfileName", "SetTimeDomainLogfileName",
    "SetFrequencyDomainLogfileName", "SetImageLogfileName", "SetLogfileRoot", "GetLogfileRoot",
    "Description", "SerialNumber", "Model", "MicrophoneCount", "MicrophoneCoords", "DeviceAvailable",
    "UsbConnected", "HandleOpened", "ArrayStatus", "MemoryUsed", "DllVersion", "ServiceVersion",
    "FirmwareVersion", "LastError", "LastErrorString", "FunctionX",
]


# Every method's documentation string, in the published order; a single
# backslash separates the signature from the text.
DOCUMENTATION = [
    ("Open", "Open()\\Open a handle to the DRAV device."),
    ("Close", "Close()\\Close the DRAV device."),
    ("SetPowerState", "SetPowerState(string, boolean)\\Turn DRAV with specified SN on/off. true=on, false=off"),
    ("Read",
     "Read()\\Main input function. Read synchronized TD, FD or Image data. Wait up to one second for data.\\Returns "
     "the tuple (TD, FD, image) of NumPy arrays, None for a stream that is disabled: in 2D one frame per stream, "
     "None for a stream without a new frame; in 3D every frame read, an empty array when none came."),
    ("ReadImmediate",
     "ReadImmediate()\\Main input function. Read synchronized TD, FD or Image data. Return immediately, with "
     "the tuple (TD, FD, image) that Read returns: a stream without data is None in 2D and an empty array in "
     "3D."),
    ("Start", "Start()\\Begin acquisition."),
    ("Stop", "Stop()\\Stop acquisition."),
    ("GetFrequencyDomainFramesAvailable",
     "GetFrequencyDomainFramesAvailable()\\Return the number of full frequency domain frames that are currently "
     "available to be read as an unsigned integer."),
    ("GetTimeDomainFramesAvailable",
     "GetTimeDomainFramesAvailable()\\Return the number of full time domain frames that are currently available to "
     "be read as an unsigned integer."),
    ("SetCameraEnabled",
     "SetCameraEnabled(boolean)\\Enable or disable the camera. Values are True (enabled) or False (disabled)."),
    ("GetCameraEnabled",
     "GetCameraEnabled()\\Returns whether built-in camera is enabled. True=enabled, False=disabled"),
    ("SetCameraId", "SetCameraId(unsigned int)\\Set webcam ID."),
    ("GetCameraId",
     "GetCameraId()\\Returns detected, or most recently set webcam ID as an integer, -1 when there is none."),
    ("SetCameraResolution",
     "SetCameraResolution(string, opt unsigned int)\\Set the image resolution of the built-in webcam.\\Example: "
     "SetCameraResolution(640x460)"),
    ("GetCameraResolution",
     "GetCameraResolution()\\Returns the current webcam resolution as (unsigned int, unsigned int, string): "
     "width, height and name, for example (640, 480, '640x480')"),
    ("SetImageFormat",
     "SetImageFormat(string, opt unsigned int)\\Set the format of the returned images.\\Choose from jpg, bmp, png, "
     "tif or mat for openCv matrix.\\Example: SetImageFormat(bmp)"),
    ("GetImageFormat", "GetImageFormat()\\Return current image format as a string: jpg, bmp, png, tif or mat."),
    ("SetImageProperty",
     "SetImageProperty(string, unsigned int)\\Set the value of a specified property for the returned "
     "images.\\Values range from 0% (low) to 100% (high).//Example: SetImageProperty(brightness, 50)"),
    ("GetImageProperty",
     "GetImageProperty(string)\\Returns specified property value as an unsigned integer in the range 0 to 100%."),
    ("SetJpgCompression",
     "SetJpgCompression(unsigned int)\\Set level of JPG compression.\\Values range from 100 to 0.\\100 is high "
     "quality, low compression\\0 is low quality, high compression"),
    ("GetJpgCompression",
     "GetJpgCompression()\\Return the current level of JPG compression as an unsigned integer.\\Values range from "
     "100 to 0.\\100 is high quality, low compression\\0 is low quality, high compression"),
    ("SetPngCompression",
     "SetPngCompression(unsigned int)\\Set level of PNG compression.\\Values range from 0 to 9.\\PNG is lossless, "
     "so this value says how much effort to put into compression"),
    ("GetPngCompression",
     "GetPngCompression()\\Return the current level of PNG compression as an unsigned integer.\\Values range from 0 "
     "to 9.\\PNG is lossless, so this value says how much effort to put into compression"),
    ("SetFramesPerImage",
     "SetFramesPerImage(unsigned int)\\Sets the ratio of acoustic frames per image capture.\\Setting this to "
     "non-zero selects synchronized image capture."),
    ("GetFramesPerImage",
     "GetFramesPerImage()\\Returns the ratio of acoustic frames per image capture as an unsigned integer."),
    ("MaxImageSize",
     "MaxImageSize()\\Returns the upper limit on image size given the current image settings as an unsigned integer."),
    ("CaptureImage",
     "CaptureImage()\\Capture an image and return it as a 1D NumPy array of signed bytes, the image in the "
     "current image format."),
    ("SetSampleRate",
     "SetSampleRate(unsigned int)\\Set the array's sample rate.\\Use SampleRateList to get list of allowed values "),
    ("GetSampleRate", "GetSampleRate()\\Returns the current sample rate as an unsigned integer."),
    ("SampleRateList",
     "SampleRateList()\\Returns a list of all possible sample rates that can be generated by the Array as a list of "
     "unsigned int."),
    ("SetBlockSize",
     "SetBlockSize(unsigned int)\\Set the number of samples returned for each microphone in the array.\\Values "
     "range from 64 to 2048 in powers of two."),
    ("GetBlockSize", "GetBlockSize()\\Return the current block size as an unsigned integer."),
    ("LoadConfig", "LoadConfig(string)\\Loads Array configuration from the XML stored in the specified file."),
    ("SaveConfig", "SaveConfig(string)\\Saves Array configuration as XML to the specified file."),
    ("SetMaxFrames", "SetMaxFrames(unsigned int)\\Set number of sequential frames to store and return."),
    ("GetMaxFrames",
     "GetMaxFrames()\\Returns the number of sequential frames to return at one time as an unsigned integer."),
    ("SetReadFormat", "SetReadFormat(string)\\Set the format of data frames returned by Read to 2D or 3D."),
    ("GetReadFormat", "GetReadFormat()\\Return the format of data frames returned by Read as a string: 2D or 3D"),
    ("SetTimeDomainEnabled",
     "SetTimeDomainEnabled(boolean)\\Enable (True) or disable (False) time domain data from being returned by the "
     "array."),
    ("GetTimeDomainEnabled",
     "GetTimeDomainEnabled()\\Return whether or not time domain data is returned by the array. "
     "True=enabled, False=disabled"),
    ("SetTimeDomainSkipFrames",
     "SetTimeDomainSkipFrames(unsigned int)\\Used with TdTakeFrames, this function sets the number of sequential "
     "frames to skip."),
    ("GetTimeDomainSkipFrames",
     "GetTimeDomainSkipFrames()\\Return the number of TD frames being skipped as an unsigned integer."),
    ("SetTimeDomainTakeFrames",
     "SetTimeDomainTakeFrames(unsigned int)\\Used with TdSkipFrames, this function sets the number of sequential "
     "frames to acquire."),
    ("GetTimeDomainTakeFrames",
     "GetTimeDomainTakeFrames()\\Return the number of sequential TD frames being acquired as an unsigned integer."),
    ("SetTimeDomainFrameOrder",
     "SetTimeDomainFrameOrder(unsigned integer)\\Set the time domain frame order to scan or block."),
    ("GetTimeDomainFrameOrder",
     "GetTimeDomainFrameOrder()\\Returns the current time domain frame order as a string. block or scan"),
    ("SetTimeDomainSourceFile",
     "SetTimeDomainSourceFile(string)\\Specify and enable the post-processing source file for time "
     "domain data. Returns True; a file that cannot be used raises."),
    ("GetTimeDomainSourceFile",
     "GetTimeDomainSourceFile()\\Returns tuple containing the name of file used as a post-processing data source, "
     "and if it is enabled (string, unsigned int). 1=enabled, 0=disabled"),
    ("SetFrequencyDomainEnabled",
     "SetFrequencyDomainEnabled(boolean)\\Enable (True) or disable (False) frequency domain data from being "
     "returned by the array."),
    ("GetFrequencyDomainEnabled",
     "GetFrequencyDomainEnabled()\\Return whether or not frequency domain data is returned by the "
     "array. True=enabled, False=disabled"),
    ("SetFrequencyDomainOverlap",
     "SetFrequencyDomainOverlap(unsigned int)\\Enable (True) or disable (False) 50% FFT overlap."),
    ("GetFrequencyDomainOverlap",
     "GetFrequencyDomainOverlap()\\Return whether 50% FFT overlap is enabled. True=enabled, False=disabled"),
    ("SetFrequencyDomainWindow",
     "SetFrequencyDomainWindow()\\Set the FFT window type.\\Allowed windows are: None, Custom, Hamming, Hanning, "
     "Blackman-Harris."),
    ("GetFrequencyDomainWindow",
     "GetFrequencyDomainWindow()\\Return the current FFT window type as a string: Rectangular, Custom, "
     "Hamming, Hanning or Blackman-Harris."),
    ("SetFrequencyDomainWindowCoeff",
     "SetFrequencyDomainWindowCoeff(array of floats)\\Set the coefficients for a custom FFT window.\\Use with "
     "Custom window type.\\Number of elements must match block size."),
    ("SetFrequencyDomainSourceFile",
     "SetFrequencyDomainSourceFile(string)\\Specify and enable the post-processing source file for "
     "frequency domain data. Returns True; a file that cannot be used raises."),
    ("GetFrequencyDomainSoureFile",
     "GetFrequencyDomainSourceFile()\\Returns tuple containing the name of file used as a post-processing data "
     "source, and if it is enabled (string, bool). True=enabled, False=disabled"),
    ("SetImageSourceFile",
     "SetImageSourceFile(string)\\Specify and enable the post-processing source file for image data. "
     "Returns True; a file that cannot be used raises."),
    ("GetImageSourceFile",
     "GetImageSourceFile()\\Returns tuple containing the name of file used as a post-processing data source, and if "
     "it is enabled (string, bool). True=enabled, False=disabled"),
    ("StartLogging", "StartLogging()\\Start TD, FD and Image logging."),
    ("StartTimeDomainLogging", "StartTimeDomainLogging()\\Start TD logging."),
    ("StartFrequencyDomainLogging", "StartFrequencyDomainLogging()\\Start FD logging."),
    ("StartImageLogging", "StartImageLogging()\\Start image logging."),
    ("StopLogging", "StopLogging()\\Stop both TD and FD logging."),
    ("StopTimeDomainLogging", "StopTimeDomainLogging()\\Stop TD logging."),
    ("StopFrequencyDomainLogging", "StopFrequencyDomainLogging()\\Stop FD logging."),
    ("StopImageLogging", "StopImageLogging()\\Stop image logging."),
    ("GetTimeDomainLogfileName",
     "GetTimeDomainLogfileName()\\Returns a string containing the name of current time-domain logfile."),
    ("GetFrequencyDomainLogfileName",
     "GetFrequencyDomainLogfileName()\\Returns a string containing the name of current frequency-domain logfile."),
    ("GetImageLogfileName", "GetImageLogfileName()\\Returns a string containing the name of current image logfile."),
    ("SetLogfileName", "SetLogfileName()\\Set the base name for all logfiles."),
    ("SetTimeDomainLogfileName", "SetTimeDomainLogfileName()\\Set the name for the time-domain logfile."),
    ("SetFrequencyDomainLogfileName",
     "SetFrequencyDomainLogfileName()\\Set the name for the frequency-domain logfile"),
    ("SetImageLogfileName", "SetImageLogfileName()\\Set the name of the image logfile."),
    ("SetLogfileRoot", "SetLogfileRoot(string)\\Set the root folder for logfiles generated by QelService."),
    ("GetLogfileRoot", "GetLogfileRoot()\\Returns a string containing the name of current logfile root folder."),
    ("Description", "Description()\\Returns the array description string."),
    ("SerialNumber", "SerialNumber()\\Returns the serial number of the array as a string."),
    ("Model", "Model()\\Returns the array model string."),
    ("MicrophoneCount", "MicrophoneCount()\\Returns the number of microphones in the array as an unsigned integer ."),
    ("MicrophoneCoords",
     "MicrophoneCoords()\\Returns the coordinates of the Array microphones as a list of coordinate pair tuples: "
     "(x0,y0), (x1,y1), etc."),
    ("DeviceAvailable", "DeviceAvailable()\\Returns whether the array is recognized by the USB driver. True or False"),
    ("UsbConnected", "UsbConnected\\Return whether the array is communicating over USB. Returns True or False"),
    ("HandleOpened",
     "HandleOpened()\\Returns whether a valid device handle for the array has been opened. Returns True or False"),
    ("ArrayStatus",
     "ArrayStatus()\\Returns general operational status as the tuple (unsigned int, bool): the encoded status "
     "word (QEL_STATUS_ bits), and True when the library and the service both hold a valid status."),
    ("MemoryUsed", "MemoryUsed()\\Returns percentage of available buffer memory being used as an unsigned integer."),
    ("DllVersion", "DllVersion()\\Returns the QelApi DLL version as (maj, min, build)"),
    ("ServiceVersion", "ServiceVersion()\\Returns the QelService.exe version as (maj, min, build)."),
    ("FirmwareVersion", "FirmwareVersion()\\Returns the DRAV firmware version as (maj, min, build)."),
    ("LastError", "LastError()\\Returns the last QelApi error value as an unsigned integer."),
    ("LastErrorString", "LastErrorString()\\Returns the last QelApi error string."),
    ("FunctionX", None),
]

def test_every_constant_and_error_name_has_its_value_and_the_nine_others_are_absent():
    assert len(CONSTANTS) == 94
    wrong = [(name, hex(value), hex(getattr(pyqel, name, -1))) for name, value in CONSTANTS
             if getattr(pyqel, name, None) != value]
    assert wrong == []
    assert [name for name in ABSENT if hasattr(pyqel, name)] == []


def test_the_attributes_are_exactly_the_constants_methods_and_exception():
    assert len(METHODS) == 92
    public = {name for name in dir(pyqel) if not name.startswith("__")}
    assert public == {name for name, _ in CONSTANTS} | set(METHODS) | {"exception"}


def test_exception_is_an_exception_class_named_pyqel_exception():
    assert issubclass(pyqel.exception, Exception)
    assert pyqel.exception.__module__ + "." + pyqel.exception.__name__ == "pyqel.exception"
    assert pyqel.__doc__ == "Python interface to the Orvane QelApi DLL"


def test_every_method_has_its_documentation_string():
    assert [name for name, _ in DOCUMENTATION] == METHODS
    wrong = [(name, doc, getattr(pyqel, name).__doc__) for name, doc in DOCUMENTATION
             if getattr(pyqel, name).__doc__ != doc]
    assert wrong == []


@pytest.mark.parametrize("call", [
    lambda: pyqel.FunctionX("Qel00000003"),
    lambda: pyqel.FunctionX("Qel00000003", [136, 7]),
    lambda: pyqel.FunctionX("Qel00000003", (136,)),
    lambda: pyqel.GetImageProperty(5),
    lambda: pyqel.SetSampleRate("fast"),
    lambda: pyqel.SetCameraResolution(102),
    lambda: pyqel.Open(1),
])
def test_wrong_arguments_raise_type_error_before_any_library_call(call):
    with pytest.raises(TypeError):
        call()
    assert pyqel.FunctionX("Qel00000210") == "ABCDEFG"


def test_functionx_with_another_name_does_nothing():
    assert pyqel.FunctionX("other", (1, 2)) is None
    assert pyqel.FunctionX("Qel00000210") == "ABCDEFG"


@pytest.mark.parametrize("call,text", [
    (lambda: pyqel.SetMaxFrames(0), "Error at SetMaxFrames: Parameter out of range (rc=0x23200207)"),
    (lambda: pyqel.SetMaxFrames(101), "Error at SetMaxFrames: Parameter out of range (rc=0x23200207)"),
    (lambda: pyqel.SetReadFormat("3x"), "Error at SetReadFormat: Invalid parameter (rc=0x23200212)"),
    (lambda: pyqel.SetReadFormat("3D "), "Error at SetReadFormat: Invalid parameter (rc=0x23200212)"),
])
def test_refused_read_settings_raise_their_own_code_and_keep_the_setting(call, text):
    pyqel.SetMaxFrames(7)
    pyqel.SetReadFormat("3d")
    with pytest.raises(pyqel.exception) as raised:
        call()
    assert str(raised.value) == text
    assert (pyqel.GetMaxFrames(), pyqel.GetReadFormat()) == (7, "3D")
    # The library's record of errors and calls is not touched.
    assert pyqel.LastError() == 0
    assert pyqel.FunctionX("Qel00000210") == "ABCDEFG"


@pytest.mark.parametrize("frames,form,shown", [(1, "2d", "2D"), (100, "3D", "3D"), (50, "2D", "2D"), (2, "3d", "3D")])
def test_read_settings_read_back(frames, form, shown):
    pyqel.SetMaxFrames(frames)
    pyqel.SetReadFormat(form)
    assert (pyqel.GetMaxFrames(), pyqel.GetReadFormat()) == (frames, shown)


def test_without_numpy_the_module_does_not_load():
    hide = "import sys; sys.modules['numpy'] = None; import pyqel"
    run = subprocess.run([sys.executable, "-c", hide], capture_output=True, text=True, env=os.environ)
    assert run.returncode != 0
    assert "ImportError: numpy.core.multiarray failed to import" in run.stderr
