"""The read path against the fake service streaming frames of known
content: element i of TD frame n holds n * 1000000 + i, element i of FD
frame n holds n + (i % 1024) / 1024 (frames counted per stream)."""
import contextlib
import re
import resource
import time

import numpy as np
import pytest

import pyqel
from conftest import FakeService, open_device

MICS, BLOCK = 64, 256
FRAME = MICS * BLOCK


def td_number(frame):
    """The frame number a TD frame of block order holds, checking every element."""
    n = int(frame.ravel()[0]) // 1000000
    assert np.array_equal(frame.ravel(), (n * 1000000 + np.arange(FRAME)).astype(np.int32))
    return n


def fd_number(frame):
    n = int(frame.ravel()[0])
    assert np.array_equal(frame.ravel(), (n + (np.arange(FRAME) % 1024) / 1024).astype(np.float32))
    return n


@contextlib.contextmanager
def streaming(fd=False, overlap=False, rate=0, frames=0, extra=""):
    """A fake device streaming counted frames of 64 x 256, opened and set
    to match; closed and stopped at the end."""
    service = FakeService("config default\ncontent counter\nframe-bytes %d\nrate %d\nframes %d\n"
                          "fd %s\noverlap %s\n%s" % (FRAME * 4, rate, frames, "on" if fd else "off",
                                                     "on" if overlap else "off", extra))
    try:
        open_device(service)
        # The microphone count register of the array.
        pyqel.FunctionX("Qel00000003", (128, MICS))
        pyqel.SetBlockSize(BLOCK)
        pyqel.SetTimeDomainEnabled(True)
        pyqel.SetTimeDomainFrameOrder("block")
        pyqel.SetFrequencyDomainEnabled(fd)
        pyqel.SetFrequencyDomainOverlap(overlap)
        pyqel.SetCameraEnabled(False)
        pyqel.SetReadFormat("2D")
        pyqel.SetMaxFrames(1)
        assert pyqel.MicrophoneCount() == MICS
        yield service
    finally:
        with contextlib.suppress(pyqel.exception):
            pyqel.Stop()
        pyqel.Close()
        service.stop()


def await_td_frames(n, fd=False):
    deadline = time.monotonic() + 10
    while pyqel.GetTimeDomainFramesAvailable() < n or (fd and pyqel.GetFrequencyDomainFramesAvailable() < n):
        assert time.monotonic() < deadline, "frames did not arrive"
        time.sleep(0.01)


def test_before_open_the_snapshot_fails_at_its_first_export_and_hands_out_nothing():
    service = FakeService("config default\n")
    try:
        expected = "Error at QelGetMicrophoneCount: Device has not been opened (rc=0x23200309)"
        for method in (pyqel.Read, pyqel.Start, pyqel.ReadImmediate):
            with pytest.raises(pyqel.exception) as raised:
                method()
            assert str(raised.value) == expected
    finally:
        service.stop()


def test_2d_td_frames_come_one_per_read_in_order_and_a_fetch_follows_every_third():
    with streaming():
        pyqel.SetMaxFrames(3)
        pyqel.Start()
        numbers = []
        for _ in range(7):
            td, fd, image = pyqel.Read()
            assert (td.shape, td.dtype, fd, image) == ((MICS, BLOCK), np.int32, None, None)
            numbers.append(td_number(td))
        # A fetch per read would skip two frames of every three.
        assert numbers == list(range(numbers[0], numbers[0] + 7))


def test_scan_order_gives_one_row_per_sample():
    with streaming():
        pyqel.SetTimeDomainFrameOrder("scan")
        pyqel.Start()
        td = pyqel.Read()[0]
        assert td.shape == (BLOCK, MICS)
        n = int(td[0, 0]) // 1000000
        # Sample s of microphone m, in the frame order of the stream.
        expected = n * 1000000 + np.arange(MICS)[None, :] * BLOCK + np.arange(BLOCK)[:, None]
        assert np.array_equal(td, expected.astype(np.int32))


def test_3d_gives_the_frames_delivered_and_nothing_waiting_is_an_empty_array():
    with streaming(frames=2):
        pyqel.SetReadFormat("3D")
        pyqel.SetMaxFrames(4)
        pyqel.Start()
        await_td_frames(2)
        td, fd, image = pyqel.ReadImmediate()
        assert (td.shape, fd, image) == ((2, MICS, BLOCK), None, None)
        assert [td_number(f) for f in td] == [0, 1]
        assert pyqel.ReadImmediate()[0].shape == (0, MICS, BLOCK)
        # The array held is not refilled by the reads after it.
        assert [td_number(f) for f in td] == [0, 1]


def test_2d_hands_out_only_frames_delivered_then_none_then_the_next_streamed():
    with streaming(fd=True, rate=1):
        pyqel.SetMaxFrames(3)
        pyqel.Start()
        assert pyqel.ReadImmediate() == (None, None, None)
        await_td_frames(1, fd=True)
        td, fd, _ = pyqel.ReadImmediate()
        first = td_number(td)
        assert fd_number(fd) == first
        assert pyqel.ReadImmediate()[0] is None
        # Reads give None until the next frame of each stream has come.
        tds, fds = [], []
        for _ in range(10):
            td, fd, _ = pyqel.Read()
            tds += [] if td is None else [td_number(td)]
            fds += [] if fd is None else [fd_number(fd)]
            if tds and fds:
                break
        assert (tds[0], fds[0]) == (first + 1, first + 1)


def test_overlap_reads_two_fd_frames_per_td_frame_in_order():
    with streaming(fd=True, overlap=True):
        pyqel.SetReadFormat("3D")
        pyqel.SetMaxFrames(5)
        pyqel.Start()
        tds, fds = [], []
        for _ in range(3):
            td, fd, image = pyqel.Read()
            assert (td.shape, fd.shape, fd.dtype, image) == ((3, MICS, BLOCK), (6, MICS, BLOCK), np.float32, None)
            tds += [td_number(f) for f in td]
            fds += [fd_number(f) for f in fd]
        assert tds == list(range(9)) and fds == list(range(18))


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_a_held_array_never_changes_and_reading_keeps_memory_flat():
    with streaming(fd=True):
        pyqel.SetMaxFrames(4)
        pyqel.Start()
        held = pyqel.Read()[0]
        copy = held.copy()
        pyqel.Stop()
        pyqel.Start()
        for _ in range(100):
            pyqel.Read()
        assert np.array_equal(held, copy)
        pyqel.SetReadFormat("3D")
        for _ in range(50):
            td, fd, _ = pyqel.Read()
        before = resident_bytes()
        for _ in range(1000):
            td, fd, _ = pyqel.Read()
        # A buffer kept per read would add 256 KiB each time.
        assert resident_bytes() - before < 16 * 1024 * 1024
        assert np.array_equal(held, copy)


IMAGE_BYTES = 3000


def test_with_images_every_read_gives_one_image_and_its_frames():
    # 3 TD frames per image, and with overlap both FD frames of each.
    with streaming(fd=True, overlap=True, extra="image 3 %d\nregister 172 %d\n" % (IMAGE_BYTES, 4 * IMAGE_BYTES)):
        pyqel.SetCameraEnabled(True)
        pyqel.SetFramesPerImage(3)
        pyqel.SetReadFormat("3D")
        pyqel.SetMaxFrames(7)
        pyqel.Start()
        tds, fds, images = [], [], []
        for _ in range(3):
            td, fd, image = pyqel.Read()
            assert (td.shape[0], fd.shape[0], image.dtype, image.shape) == (3, 6, np.int8, (IMAGE_BYTES,))
            tds += [td_number(f) for f in td]
            fds += [fd_number(f) for f in fd]
            images.append(image)
        assert tds == list(range(9)) and fds == list(range(18))
        # Byte j of image k is (k + j) % 256: each image is whole and none repeats.
        first = int(images[0].view(np.uint8)[0])
        for k, image in enumerate(images):
            assert np.array_equal(image.view(np.uint8), ((first + k + np.arange(IMAGE_BYTES)) % 256).astype(np.uint8))
        # Captures on request are not taken while images come with the frames.
        with pytest.raises(pyqel.exception, match=r"rc=0x23200321"):
            pyqel.CaptureImage()



@contextlib.contextmanager
def address_space_limit(extra_bytes):
    """This process may map only extra_bytes more than it has mapped now,
    inside the block."""
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + extra_bytes, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


@pytest.mark.parametrize("stream", ["TD", "FD"])
def test_a_read_buffer_that_cannot_be_had_fails_the_start_and_starts_nothing(capfd, stream):
    with streaming(fd=stream == "FD") as service:
        pyqel.SetTimeDomainEnabled(stream == "TD")
        # 1024 microphones x block 2048 x 100 frames: 800 MiB of buffer.
        pyqel.FunctionX("Qel00000003", (128, 1024))
        pyqel.SetBlockSize(2048)
        pyqel.SetMaxFrames(100)
        capfd.readouterr()
        with address_space_limit(256 * 1024 * 1024):
            with pytest.raises(pyqel.exception) as raised:
                pyqel.Start()
        assert str(raised.value) == "Error at Start: Unhandled exception (rc=0x2320030F)"
        assert capfd.readouterr().out == "%s buffer allocation (838860800 bytes) failed. errno=12\n" % stream
        # START_INPUT was never sent; a start that fits goes ahead.
        assert (268, 8, 0) not in service.requests()
        pyqel.SetMaxFrames(1)
        pyqel.Start()
        assert (268, 8, 0) in service.requests()

def test_capture_without_a_camera_has_no_image_buffer():
    with streaming():
        pyqel.Start()
        with pytest.raises(pyqel.exception, match=r"^Error at QelCaptureImage: .*rc=0x23200210"):
            pyqel.CaptureImage()


WRONG_WINDOWS = [
    np.zeros(64, dtype=np.float64),
    np.zeros((8, 8), dtype=np.float32),
    np.zeros(63, dtype=np.float32),
    np.zeros(65, dtype=np.float32),
    # float32 in the other byte order
    np.full(64, 0.5, dtype=np.dtype(np.float32).newbyteorder()),
]


def test_window_coefficients_of_a_strided_view_are_its_own_elements_and_wrong_arrays_are_refused(tmp_path):
    with streaming():
        pyqel.SetBlockSize(64)
        for wrong in WRONG_WINDOWS:
            with pytest.raises(TypeError, match="^Input must be a 1D array of FD-blocksize floats.$"):
                pyqel.SetFrequencyDomainWindowCoeff(wrong)
        base = (np.arange(128) / 128).astype(np.float32)
        pyqel.SetFrequencyDomainWindowCoeff(base[::2])
        assert pyqel.GetFrequencyDomainWindow() == "Custom"
        path = str(tmp_path / "window.xml")
        pyqel.SaveConfig(path)
        text = open(path).read().split("<CustomWindow>")[1].split("</CustomWindow>")[0]
        coeffs = [float(v) for v in re.findall(r"<Coeff_?\d+>([^<]*)<", text)]
        assert np.allclose(coeffs, base[::2], atol=1e-5)
