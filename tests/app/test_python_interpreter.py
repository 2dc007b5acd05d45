"""The project's scripts, benchmarks, tools and tests run Python with the system
interpreter, /usr/bin/python3, the one scripts/setup.sh installs the Python packages for
(numpy, PIL, pytest), never with whichever python3 comes first on PATH (a user's pyenv,
for example, has none of them)."""
import os
import re

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# Folders whose files start Python: shell scripts, CMake, C++ test fixtures, Python files.
FOLDERS = ["scripts", "bench", "tools", "tests", "fuzz", ".ci", "packaging"]
SUFFIXES = (".sh", ".txt", ".cmake", ".cpp", ".h", ".py", "run")
# A bare python/python3 command word, found through PATH (package names such as
# python3-numpy and paths such as /usr/bin/python3 are not).
BARE = re.compile(r"(?<![\w/.-])python3?(?![\w.-])")
# Lists of Debian packages name python3 the package, not a command; this file names it
# in its cases.
NOT_COMMANDS = {os.path.join("scripts", "packages.txt"), os.path.join("tests", "app", "test_python_interpreter.py")}


def files():
    for folder in FOLDERS:
        for base, dirs, names in os.walk(os.path.join(ROOT, folder)):
            dirs[:] = [d for d in dirs if d not in ("__pycache__", "build")]
            for name in names:
                path = os.path.join(base, name)
                if name.endswith(SUFFIXES) and os.path.relpath(path, ROOT) not in NOT_COMMANDS:
                    yield path


def bare_uses(path):
    found = []
    shell_like = path.endswith((".sh", ".txt", ".cmake", "run"))
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#!"):
                bare = BARE.search(line)
            elif shell_like:
                bare = not line.lstrip().startswith("#") and BARE.search(line)
            else:
                # In C++ and Python, a string that is the program, or starts a command line.
                bare = any(re.match(r"python3?( |$)", text) for text in re.findall(r"\"([^\"]*)\"", line))
            if bare:
                found.append("%s:%d: %s" % (os.path.relpath(path, ROOT), number, line.strip()))
    return found


def test_python_is_the_system_interpreter_everywhere():
    uses = [use for path in files() for use in bare_uses(path)]
    assert not uses, "python3 from PATH instead of /usr/bin/python3:\n" + "\n".join(uses)


@pytest.mark.parametrize("line,bare", [
    ("    *.py) cmd=(python3 \"$b\") ;;", True),
    ("python3 tools/sender/demo.py --seconds 1", True),
    ("#!/usr/bin/env python3", True),
    ("    *.py) cmd=(/usr/bin/python3 \"$b\") ;;", False),
    ("#!/usr/bin/python3", False),
    ("apt-get install python3-numpy python3-pil", False),
    ("# python3 from PATH would do in a comment", False),
    ('process.start(QStringLiteral("python3"), {script});', True),
    ('process.start(QStringLiteral("/usr/bin/python3"), {script});', False),
])
def test_the_check_itself(tmp_path, line, bare):
    script = tmp_path / ("x.cpp" if "QString" in line else "x.sh")
    script.write_text(line + "\n")
    assert bool(bare_uses(str(script))) == bare
