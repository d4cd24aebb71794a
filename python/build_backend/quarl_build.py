"""A PEP 517 build backend for quarl_pillow that needs only the standard
library: a wheel of the package's modules, an sdist of the folder, and an
editable install that points Python at the source tree."""

import base64
import hashlib
import io
import os
import re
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


def _write_wheel(directory, files):
    """files: [(archive name, bytes)]; the dist-info's RECORD is added."""
    project = _project()
    name = _dist_name(project)
    info = "%s-%s.dist-info" % (name, project["version"])
    files = list(files) + [
        (info + "/METADATA", _metadata(project).encode()),
        (info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: quarl_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"),
        (info + "/top_level.txt", (PACKAGE + "\n").encode()),
    ]
    record = []
    for archive, data in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append("%s,sha256=%s,%d" % (archive, digest, len(data)))
    record.append(info + "/RECORD,,")
    files.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
    wheel = "%s-%s-py3-none-any.whl" % (name, project["version"])
    with zipfile.ZipFile(os.path.join(directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for archive, data in files:
            z.writestr(archive, data)
    return wheel


def _modules():
    folder = os.path.join(HERE, PACKAGE)
    for module in sorted(os.listdir(folder)):
        if module.endswith(".py") and module != "_installed.py":
            with open(os.path.join(folder, module), "rb") as f:
                yield PACKAGE + "/" + module, f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


get_requires_for_build_sdist = get_requires_for_build_editable = get_requires_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _modules())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(PACKAGE + ".pth", (HERE + "\n").encode())])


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
