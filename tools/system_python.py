"""Imports a package the tools take from the system, not from whichever
python3 comes first on the PATH: a tool started by another interpreter that
lacks the package runs itself again under /usr/bin/python3 (where
scripts/deps.sh installs the Debian packages), and when that one lacks it
too, the tool says which package to install.
"""
import importlib
import os
import sys

SYSTEM_PYTHON = "/usr/bin/python3"
# Set for the second start, so a missing package ends in a message, not a loop.
RETRY_MARK = "VBOARD_TOOLS_UNDER_SYSTEM_PYTHON"


def require(module, debian_package):
    """The imported module; else a restart under the system interpreter, else exit 2 naming the package."""
    try:
        return importlib.import_module(module)
    except ImportError:
        pass
    if not os.environ.get(RETRY_MARK) and os.access(SYSTEM_PYTHON, os.X_OK):
        os.environ[RETRY_MARK] = "1"
        sys.stdout.flush()
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(sys.argv[0])] + sys.argv[1:])
    sys.stderr.write("%s: needs the Python package %s: install the Debian package %s (scripts/deps.sh does)\n" % (
        os.path.basename(sys.argv[0]), module.split(".")[0], debian_package))
    sys.exit(2)
