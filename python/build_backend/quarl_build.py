"""A PEP 517 build backend for quarl_pillow that needs only the standard
library: a wheel of the package's modules, an sdist of the folder, and an
editable install that points Python at the source tree.

The wheel is pure Python and finds libquarl.so.1 and the filter where the
project installed them (see quarl_pillow/_library.py). With the config
setting quarl-prefix=DIR (pip wheel --config-settings quarl-prefix=/usr
./python), DIR being a prefix the project was installed into (cmake
--install, or a DESTDIR stage of it), the wheel carries that install's
libquarl.so.1 and its filter folder lib/quarl instead, at the same places
relative to each other under quarl_pillow/_native/, so that the library's
run path and its look for the filter hold there; it is then a wheel for
this platform only."""

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "quarl_pillow"


def _project():
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("[project]"):]

    def value(key):
        return re.search(r'^%s\s*=\s*"([^"]*)"' % key, section, re.M).group(1)

    requires = re.search(r"^dependencies\s*=\s*\[([^\]]*)\]", section, re.M).group(1)
    return {
        "name": value("name"),
        "version": value("version"),
        "summary": value("description"),
        "python": value("requires-python"),
        "requires": re.findall(r'"([^"]+)"', requires),
    }


def _metadata(project):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + project["version"],
             "Summary: " + project["summary"], "Requires-Python: " + project["python"]]
    lines += ["Requires-Dist: " + r for r in project["requires"]]
    return "\n".join(lines) + "\n"


def _dist_name(project):
    return project["name"].replace("-", "_")


def _write_wheel(directory, files, platform=None):
    """files: [(archive name, bytes, mode)]; the dist-info's RECORD is
    added. platform: the tag of a wheel that carries native files."""
    project = _project()
    name = _dist_name(project)
    info = "%s-%s.dist-info" % (name, project["version"])
    tag = "py3-none-" + (platform or "any")
    wheel_text = "Wheel-Version: 1.0\nGenerator: quarl_build\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "false" if platform else "true", tag)
    files = list(files) + [
        (info + "/METADATA", _metadata(project).encode(), 0o644),
        (info + "/WHEEL", wheel_text.encode(), 0o644),
        (info + "/top_level.txt", (PACKAGE + "\n").encode(), 0o644),
    ]
    record = []
    for archive, data, _ in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append("%s,sha256=%s,%d" % (archive, digest, len(data)))
    record.append(info + "/RECORD,,")
    files.append((info + "/RECORD", ("\n".join(record) + "\n").encode(), 0o644))
    wheel = "%s-%s-%s.whl" % (name, project["version"], tag)
    with zipfile.ZipFile(os.path.join(directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for archive, data, mode in files:
            entry = zipfile.ZipInfo(archive, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = (0o100000 | mode) << 16  # a regular file, with its permissions
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    return wheel


def _modules():
    folder = os.path.join(HERE, PACKAGE)
    for module in sorted(os.listdir(folder)):
        if module.endswith(".py") and module != "_installed.py":
            with open(os.path.join(folder, module), "rb") as f:
                yield PACKAGE + "/" + module, f.read(), 0o644


class BuildError(Exception):
    pass


def _native_files(prefix):
    """The installed library and filter folder under `prefix`, as wheel
    entries under quarl_pillow/_native/ at their places relative to the
    prefix: lib/libquarl.so.1 (or lib/<multiarch>/libquarl.so.1), the
    file its link names copied under that name, and every file of
    lib/quarl."""
    prefix = os.path.abspath(prefix)
    filters = os.path.join(prefix, "lib", "quarl")
    if not os.path.isfile(os.path.join(filters, "QUARL.flt")):
        raise BuildError("quarl-prefix=%s: no lib/quarl/QUARL.flt there; name the prefix the project was installed "
                         "into (cmake --install build/native --prefix DIR)" % prefix)
    multiarch = sysconfig.get_config_var("MULTIARCH")
    folders = ([os.path.join("lib", multiarch)] if multiarch else []) + ["lib"]
    library = next((os.path.join(f, "libquarl.so.1") for f in folders
                    if os.path.isfile(os.path.join(prefix, f, "libquarl.so.1"))), None)
    if library is None:
        raise BuildError("quarl-prefix=%s: no libquarl.so.1 in %s" % (prefix, " or ".join(folders)))
    chosen = [library] + sorted(os.path.join("lib", "quarl", name) for name in os.listdir(filters)
                                if os.path.isfile(os.path.join(filters, name)))
    for relative in chosen:
        with open(os.path.join(prefix, relative), "rb") as f:
            data = f.read()
        yield PACKAGE + "/_native/" + relative.replace(os.sep, "/"), data, 0o755


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    prefix = (config_settings or {}).get("quarl-prefix")
    if not prefix:
        return _write_wheel(wheel_directory, _modules())
    return _write_wheel(wheel_directory, list(_modules()) + list(_native_files(prefix)), _platform_tag())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(PACKAGE + ".pth", (HERE + "\n").encode(), 0o644)])


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = "%s-%s" % (_dist_name(project), project["version"])
    sdist = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist), "w:gz") as tar:
        for top in ("pyproject.toml", "build_backend", PACKAGE):
            tar.add(os.path.join(HERE, top), arcname=base + "/" + top,
                    filter=lambda member: None if "__pycache__" in member.name else member)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata(project).encode()
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return sdist
