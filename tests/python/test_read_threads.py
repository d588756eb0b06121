"""The read path used from several Python threads at once, against the
fake service streaming counted frames (see test_read_path): a thread that
waits in a read must get whole frames of the snapshot it read with, and
frames fetched by one thread are never lost to another."""
import threading
import time

import numpy as np
import pytest

import pyqel
from test_read_path import BLOCK, FRAME, MICS, streaming


def td_number(frame):
    """The number n of a counted TD frame (element i holds n * 1000000 + i
    modulo 2^32: the count wraps after 4294 frames), checking every element."""
    first = int(frame.ravel()[0]) % 2**32
    n = next(((k * 2**32 + first) // 1000000 for k in range(1000) if (k * 2**32 + first) % 1000000 == 0), None)
    assert n is not None, "not a counted frame: %d" % first
    expected = (n * 1000000 + np.arange(FRAME, dtype=np.uint64)) % 2**32
    assert np.array_equal(frame.ravel().view(np.uint32), expected.astype(np.uint32)), "frame %d is not whole" % n
    return n


def run_threads(*bodies, seconds=60):
    """Runs each body in its own thread and re-raises the first failure."""
    errors = []

    def guarded(body):
        try:
            body()
        except BaseException as error:  # noqa: B902 - handed to the test's thread
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(body,)) for body in bodies]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(seconds)
    assert not any(thread.is_alive() for thread in threads), "a thread did not finish"
    if errors:
        raise errors[0]


def td_frames(td, read_format):
    if td is None:
        return []
    return list(td) if read_format == "3D" else [td]


@pytest.mark.parametrize("read_format", ["2D", "3D"])
def test_starts_beside_a_reading_thread_leave_every_frame_it_gets_whole(read_format):
    with streaming():
        pyqel.SetReadFormat(read_format)
        pyqel.SetMaxFrames(4)
        pyqel.Start()
        done = threading.Event()
        numbers = []

        def reader():
            while not done.is_set():
                for frame in td_frames(pyqel.Read()[0], read_format):
                    assert frame.shape == (MICS, BLOCK)
                    numbers.append(td_number(frame))

        def starter():
            try:
                for _ in range(20):
                    time.sleep(0.15)
                    # Each takes the snapshot and its buffers anew; the
                    # library then refuses to start what runs already.
                    with pytest.raises(pyqel.exception, match=r"\(rc=0x23200409\)$"):
                        pyqel.Start()
            finally:
                done.set()

        run_threads(reader, starter)
        assert len(numbers) > 20
        if read_format == "3D":
            # Every frame fetched is handed out; in 2D a new snapshot drops
            # the frames of the last fetch not yet handed out.
            assert numbers == list(range(len(numbers)))


@pytest.mark.parametrize("read_format,per_read", [("2D", 3), ("3D", 4)])
def test_two_reading_threads_share_the_frames_without_losing_or_repeating_one(read_format, per_read):
    with streaming():
        pyqel.SetReadFormat(read_format)
        pyqel.SetMaxFrames(per_read)
        pyqel.Start()
        got = [[], []]

        def reader(mine):
            while len(got[0]) + len(got[1]) < 400:
                mine.extend(td_number(frame) for frame in td_frames(pyqel.Read()[0], read_format))

        run_threads(lambda: reader(got[0]), lambda: reader(got[1]))
        both = sorted(got[0] + got[1])
        # Frames are handed out in stream order: whatever was handed out is
        # the stream's first frames, each once.
        assert both == list(range(len(both)))
