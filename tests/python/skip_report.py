"""pytest plugin of the suite (loaded with -p skip_report): the report of
skipped cases that CTest and scripts/test read, as the GoogleTest programs
give it (tests/support/test_main.cpp).

- Every case that skipped is named after the run with its reason, one line
  each ("Skipped case file::case: reason"); with QEL_SKIP_LOG set, the same
  line, prefixed with the CTest name of the test (QEL_TEST_NAME), is
  appended to that file.
- A run that skipped cases and neither passed nor failed any checked
  nothing: with QEL_SKIP_EXIT_CODE set (CTest's SKIP_RETURN_CODE of the
  test) it exits with that code, and CTest reports the test as skipped. A
  run whose other cases passed stays passed."""
import os

_skipped = []
_counts = {"passed": 0, "failed": 0}


def _reason(report):
    longrepr = report.longrepr
    if isinstance(longrepr, tuple) and len(longrepr) == 3:
        text = longrepr[2]
        if text.startswith("Skipped: "):
            text = text[len("Skipped: "):]
    else:
        text = str(longrepr)
    return " ".join(text.split()) or "no reason given"


def pytest_runtest_logreport(report):
    # An expected failure is reported as skipped but ran: it counts as run.
    if report.skipped and not hasattr(report, "wasxfail"):
        _skipped.append("%s: %s" % (report.nodeid, _reason(report)))
    elif report.failed:
        _counts["failed"] += 1
    elif report.passed and report.when == "call":
        _counts["passed"] += 1


def pytest_collectreport(report):
    # A module skipped as a whole (pytest.skip at module level).
    if report.skipped:
        _skipped.append("%s: %s" % (report.nodeid, _reason(report)))
    elif report.failed:
        _counts["failed"] += 1


def pytest_sessionfinish(session, exitstatus):
    if not _skipped:
        return
    print()
    for line in _skipped:
        print("Skipped case %s" % line)
    log = os.environ.get("QEL_SKIP_LOG")
    if log:
        test = os.environ.get("QEL_TEST_NAME") or "?"
        text = "".join("%s: %s\n" % (test, line) for line in _skipped)
        # One append per run: tests that CTest runs side by side share the file.
        fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, text.encode())
        finally:
            os.close(fd)
    code = os.environ.get("QEL_SKIP_EXIT_CODE")
    if code and exitstatus == 0 and _counts["passed"] == 0 and _counts["failed"] == 0:
        session.exitstatus = int(code)
