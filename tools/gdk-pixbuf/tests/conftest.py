"""Sets up gdk-pixbuf for the tests before it is first used: a loaders cache
that holds only the built module (gdk-pixbuf's own PNG and JPEG loaders are
built in), and a MIME database with the IMG type, which Debian's gdk-pixbuf
sniffs files by. Both live in a folder of their own, through
GDK_PIXBUF_MODULE_FILE and XDG_DATA_HOME, so the machine's own stay as
they are."""

import atexit
import glob
import os
import shutil
import subprocess
import tempfile

import pytest

from loader_helpers import CONVERTER, MODULE, ROOT


def query_loaders():
    named = os.environ.get("GDK_PIXBUF_QUERY_LOADERS")
    if named:
        return named
    try:
        path = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
                              capture_output=True, text=True).stdout.strip()
        if path and os.access(path, os.X_OK):
            return path
    except OSError:
        pass
    found = shutil.which("gdk-pixbuf-query-loaders") or glob.glob("/usr/lib/*/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders")
    return found if isinstance(found, str) else (found[0] if found else None)


def prepare():
    if not os.path.exists(MODULE):
        return "the loader module is not built: " + MODULE
    query = query_loaders()
    if query is None:
        return "gdk-pixbuf-query-loaders not found"
    home = tempfile.mkdtemp(prefix="quarl-gdk-pixbuf-")
    atexit.register(shutil.rmtree, home, True)
    cache = os.path.join(home, "loaders.cache")
    with open(cache, "w") as out:
        subprocess.run([query, MODULE], stdout=out, check=True)
    packages = os.path.join(home, "data", "mime", "packages")
    os.makedirs(packages)
    shutil.copy(os.path.join(ROOT, "tools", "gdk-pixbuf", "quarl-gemimg.xml"), packages)
    subprocess.run(["update-mime-database", os.path.dirname(packages)], check=True, capture_output=True)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    os.environ["XDG_DATA_HOME"] = os.path.join(home, "data")
    return None


NOT_READY = prepare()


@pytest.fixture(scope="session", autouse=True)
def ready():
    if NOT_READY:
        pytest.skip(NOT_READY)


@pytest.fixture
def convert(tmp_path):
    """convert(source, ".png", "--size", "10,10") -> the converter's output."""
    if not os.access(CONVERTER, os.X_OK):
        pytest.skip("the converter is not built: %s" % CONVERTER)
    count = [0]

    def run(source, extension, *options):
        count[0] += 1
        target = str(tmp_path / ("converted%d%s" % (count[0], extension)))
        done = subprocess.run([CONVERTER, "--quiet", "convert", str(source), target, *options],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return target

    return run
