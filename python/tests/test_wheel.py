"""The package's build backend: the pure wheel of the modules, and the wheel
that carries an install's library and filter folder at their places
relative to each other (scripts/test-install.sh installs and runs both)."""

import os
import sys
import sysconfig
import zipfile

import pytest
from plugin_helpers import ROOT

sys.path.insert(0, os.path.join(ROOT, "python", "build_backend"))
import quarl_build  # noqa: E402 - the backend, from its folder as pip loads it

FILTER_FOLDER = ["QUARL.flt", "libTAVFLT.so", "libVoboUtl.so", "libPaxIntl.so", "libPaxIntlEmpty.so"]


def entries(wheel):
    with zipfile.ZipFile(wheel) as z:
        return {info.filename: (z.read(info), info.external_attr >> 16) for info in z.infolist()}


def wheel_text(files):
    return next(data for name, (data, _) in files.items() if name.endswith(".dist-info/WHEEL")).decode()


def installed_prefix(root, library_folder="lib"):
    """A prefix as cmake --install lays one out: the library under its real
    name with the soname linking to it, the filter folder."""
    (root / library_folder).mkdir(parents=True, exist_ok=True)
    (root / library_folder / "libquarl.so.1.0.0").write_bytes(b"library")
    os.symlink("libquarl.so.1.0.0", root / library_folder / "libquarl.so.1")
    (root / "lib" / "quarl").mkdir(parents=True)
    for name in FILTER_FOLDER:
        (root / "lib" / "quarl" / name).write_bytes(name.encode())
    return root


def test_the_plain_wheel_holds_the_modules_alone(tmp_path):
    files = entries(tmp_path / quarl_build.build_wheel(str(tmp_path)))
    modules = sorted(name for name in files if name.startswith("quarl_pillow/"))
    assert modules == ["quarl_pillow/__init__.py", "quarl_pillow/_library.py", "quarl_pillow/_plugin.py"]
    assert "Root-Is-Purelib: true" in wheel_text(files) and "Tag: py3-none-any" in wheel_text(files)


@pytest.mark.parametrize("library_folder", ["lib", os.path.join("lib", "x86_64-linux-gnu")])
def test_a_wheel_from_an_install_carries_its_library_and_filter(tmp_path, library_folder):
    if library_folder != "lib" and sysconfig.get_config_var("MULTIARCH") != "x86_64-linux-gnu":
        pytest.skip("the multiarch folder of another machine")
    prefix = installed_prefix(tmp_path / "prefix", library_folder)
    out = tmp_path / "out"
    out.mkdir()
    name = quarl_build.build_wheel(str(out), {"quarl-prefix": str(prefix)})
    platform = quarl_build._platform_tag()
    assert name == "quarl_pillow-0.1.0-py3-none-%s.whl" % platform
    files = entries(out / name)
    native = {name[len("quarl_pillow/_native/"):]: value for name, value in files.items() if "/_native/" in name}
    # The soname, as the file it links to; every file of the filter folder.
    want = {os.path.join(library_folder, "libquarl.so.1"): b"library"}
    want.update({"lib/quarl/" + n: n.encode() for n in FILTER_FOLDER})
    assert {k: data for k, (data, _) in native.items()} == want
    assert all(mode == 0o100755 for _, mode in native.values())
    assert "Root-Is-Purelib: false" in wheel_text(files) and "Tag: py3-none-%s" % platform in wheel_text(files)
    # Every entry but the RECORD is in the RECORD.
    record = files["quarl_pillow-0.1.0.dist-info/RECORD"][0].decode().splitlines()
    assert sorted(line.split(",")[0] for line in record) == sorted(files)


@pytest.mark.parametrize("missing,words", [
    ("lib/quarl/QUARL.flt", "no lib/quarl/QUARL.flt there"),
    ("lib/libquarl.so.1", "no libquarl.so.1 in"),
])
def test_a_prefix_without_an_install_is_refused(tmp_path, missing, words):
    prefix = installed_prefix(tmp_path / "prefix")
    os.remove(prefix / missing)
    with pytest.raises(quarl_build.BuildError, match=words):
        quarl_build.build_wheel(str(tmp_path), {"quarl-prefix": str(prefix)})
    assert not [name for name in os.listdir(tmp_path) if name.endswith(".whl")], "no wheel left behind"
