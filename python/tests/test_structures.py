"""The ctypes structures of _library.py against quarl.h as a C compiler
lays it out: a field missing on the Python side lets the library write
past the end of Python's memory (a quarl_info that grew by a release did
exactly that)."""

import ctypes
import os
import shutil
import subprocess

import pytest
from plugin_helpers import ROOT

from quarl_pillow import _library

STRUCTURES = {
    "quarl_io": _library._Io,
    "quarl_info": _library._Info,
    "quarl_request": _library._Request,
    "quarl_picture": _library._Picture,
    "quarl_source": _library._Source,
    "quarl_output": _library._Output,
    "quarl_written": _library._Written,
}


def c_layout(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    lines = ["#include <stdio.h>", "#include <stddef.h>", '#include "quarl.h"', "int main(void) {"]
    for name, structure in STRUCTURES.items():
        lines.append('printf("%s .sizeof %%zu\\n", sizeof(%s));' % (name, name))
        for field, _ in structure._fields_:
            lines.append('printf("%s %s %%zu\\n", offsetof(%s, %s));' % (name, field, name, field))
    lines += ["return 0;", "}"]
    source = tmp_path / "layout.c"
    source.write_text("\n".join(lines) + "\n")
    program = tmp_path / "layout"
    subprocess.run([compiler, "-std=c11", "-I", os.path.join(ROOT, "libquarl"), str(source), "-o", str(program)],
                   check=True, capture_output=True, text=True)
    out = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout
    return {" ".join(line.split()[:2]): int(line.split()[2]) for line in out.splitlines()}


def test_every_structure_is_laid_out_as_the_header_says(tmp_path):
    layout = c_layout(tmp_path)
    for name, structure in STRUCTURES.items():
        assert ctypes.sizeof(structure) == layout["%s .sizeof" % name], name
        for field, _ in structure._fields_:
            assert getattr(structure, field).offset == layout["%s %s" % (name, field)], (name, field)
