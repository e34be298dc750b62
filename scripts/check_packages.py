"""Checks the packages of a directory that a .pth file puts on the running venv's path: each named
module loads from that directory, and the venv holds no other release of any package there.

Usage: check_packages.py DIRECTORY MODULE..."""
import importlib
import os
import sys
import sysconfig


def project(entry):
    """The package of a directory entry: 'six' for six.py, six-1.16.0.egg-info and six/."""
    return entry.split("-")[0].split(".")[0].lower()


def main():
    directory, modules = sys.argv[1], sys.argv[2:]
    for name in modules:
        path = importlib.import_module(name).__file__
        if not path.startswith(directory + os.sep):
            sys.exit(f"{name} loads from {path}, not from {directory}")
    own = {project(e) for e in os.listdir(sysconfig.get_paths()["purelib"])}
    both = sorted(own & {project(e) for e in os.listdir(directory)} - {"__pycache__"})
    if both:
        sys.exit(f"the venv holds its own {', '.join(both)} beside those of {directory}")


if __name__ == "__main__":
    main()
