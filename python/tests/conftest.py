"""Fixtures for the Pillow plugin's tests: the package from the source tree,
the built converter and filter, and the converter's pictures to compare
with."""

import os
import subprocess

import pytest

from plugin_helpers import CONVERTER


@pytest.fixture(scope="session")
def converter():
    if not os.access(CONVERTER, os.X_OK):
        pytest.skip("the converter is not built: %s" % CONVERTER)
    return CONVERTER


@pytest.fixture
def convert(converter, tmp_path):
    """convert(source, ".png", "--size", "10,10") -> the converter's output."""
    count = [0]

    def run(source, extension, *options, check=True):
        count[0] += 1
        target = str(tmp_path / ("converted%d%s" % (count[0], extension)))
        done = subprocess.run([converter, "--quiet", "convert", str(source), target, *options],
                              capture_output=True, text=True)
        if check:
            assert done.returncode == 0, done.stderr
            return target
        return done

    return run
