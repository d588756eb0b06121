"""Cases for the check of the suite's skip report (skip_report_check.sh),
which picks them with -k. No CTest test of the suite runs this file by
itself."""
import pytest


def test_skips():
    pytest.skip("needs what this machine lacks")


def test_passes():
    assert 2 + 2 == 4
