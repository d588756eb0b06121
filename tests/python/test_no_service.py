"""The module with no service on its ports: failures that come at once,
failures that come after the library's wait, and other Python threads
running while a call waits."""
import os
import threading

import pytest

import pyqel

PROVIDED = os.environ.get("QEL_PROVIDED_EXPORTS", "").split()
# The connect failure's text names the port the library tried: the
# service's status port at the port base of this test process.
BASE = int(os.environ["QEL_PORT_BASE"])
NO_SERVICE = ("Unable to connect to QelService: nothing listens on port %d, QelService's status port at port base %d"
              % (BASE + 18, BASE))


@pytest.mark.skipif("QelLoadConfiguration" not in PROVIDED, reason="configuration files not in this library")
def test_load_config_of_a_missing_file_fails_at_once_with_its_own_code(tmp_path):
    with pytest.raises(pyqel.exception) as raised:
        pyqel.LoadConfig(str(tmp_path / "missing.xml"))
    assert str(raised.value) == ("Error at QelLoadConfiguration: Unable to open or create configuration file "
                                 "(rc=0x23200424)")
    assert pyqel.LastError() == 0x23200424


def test_open_fails_after_the_wait_while_other_threads_run():
    opening = threading.Event()
    open_returned = False
    counted_while_open_waited = None

    def count():
        nonlocal counted_while_open_waited
        opening.wait()
        n = 0
        while n < 200000:
            n += 1
        counted_while_open_waited = not open_returned

    counter = threading.Thread(target=count)
    counter.start()
    opening.set()
    with pytest.raises(pyqel.exception) as raised:
        pyqel.Open()
    open_returned = True
    counter.join()
    assert str(raised.value) == "Error at QelOpen: %s (rc=0x23200407)" % NO_SERVICE
    assert counted_while_open_waited is True


def test_last_error_queries_report_without_raising():
    assert pyqel.LastError() == 0x23200407
    assert pyqel.LastErrorString() == NO_SERVICE
    assert pyqel.FunctionX("Qel00000210") == "QelOpen"
