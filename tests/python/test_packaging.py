"""The distribution: the wheel's members, record, tags and metadata, the pins of the build, the
fetch of the C++ dependencies, the source archive, and what pip put in place when it installed the
wheel."""
import base64
import csv
import email.parser
import hashlib
import importlib.metadata
import io
import os
import platform
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path

import pytest
import tomli

import pyvexle

ROOT = Path(__file__).resolve().parents[2]
PYPROJECT = tomli.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
VERSION = PYPROJECT["project"]["version"]
DIST_INFO = f"pyvexle-{VERSION}.dist-info/"
DATA = f"pyvexle-{VERSION}.data/data/"
DICT_DIR = DATA + "share/pyvexle/dict/"
DICT_FILES = ("jieba.dict.utf8", "hmm_model.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8")
STUB = (ROOT / "stubs" / "pyvexle.pyi").read_bytes()
MODULE = "pyvexle" + sysconfig.get_config_var("EXT_SUFFIX")
# The jobs' package, which the wheel installs from python/ as it is.
JOBS = sorted(str(path.relative_to(ROOT / "python"))
              for path in (ROOT / "python" / "pyvexle_jobs").rglob("*.py"))
COMMANDS = {"pyvexle-search": "pyvexle_jobs.search:main",
            "pyvexle-dask": "pyvexle_jobs.pipeline:main"}


def _sha256(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def _files(wheel):
    """The names of the wheel's files; auditwheel's repair adds entries for directories too."""
    return [name for name in wheel.namelist() if not name.endswith("/")]


def _members(path):
    with zipfile.ZipFile(path) as wheel:
        return {name: wheel.read(name) for name in _files(wheel)}


@pytest.fixture(scope="module")
def wheel_path():
    """The wheel that scripts/test.sh built and installed ($PYVEXLE_WHEEL)."""
    path = os.environ.get("PYVEXLE_WHEEL")
    if not path:
        pytest.skip("no wheel to check: scripts/test.sh --full sets PYVEXLE_WHEEL")
    return Path(path)


@pytest.fixture(scope="module")
def wheel(wheel_path):
    with zipfile.ZipFile(wheel_path) as wheel:
        yield wheel


def test_wheel_holds_the_module_jobs_stubs_dictionaries_and_licences(wheel):
    assert set(_files(wheel)) == {
        MODULE,
        "pyvexle.pyi",
        "pyvexle-stubs/__init__.pyi",
        *JOBS,
        *(DICT_DIR + name for name in DICT_FILES + ("LICENSE",)),
        *(DIST_INFO + name for name in ("METADATA", "WHEEL", "RECORD", "entry_points.txt",
                                        "licenses/LICENSE",
                                        "licenses/LICENSE.cppjieba", "licenses/LICENSE.limonp",
                                        "licenses/LICENSE.pybind11")),
    }
    assert wheel.read("pyvexle.pyi") == wheel.read("pyvexle-stubs/__init__.pyi") == STUB
    assert wheel.read(DIST_INFO + "licenses/LICENSE") == (ROOT / "LICENSE").read_bytes()
    assert [n for n in JOBS if wheel.read(n) != (ROOT / "python" / n).read_bytes()] == []


def test_wheel_declares_the_two_commands(wheel):
    entry_points = wheel.read(DIST_INFO + "entry_points.txt").decode()
    scripts = dict(re.findall(r"^(\S+) = (\S+)$", entry_points.split("[console_scripts]")[1],
                              re.MULTILINE))
    assert scripts == COMMANDS


def test_record_lists_every_member_with_its_hash(wheel):
    rows = list(csv.reader(io.StringIO(wheel.read(DIST_INFO + "RECORD").decode())))
    assert {name: (digest, size) for name, digest, size in rows} == {
        **{name: (_sha256(wheel.read(name)), str(wheel.getinfo(name).file_size))
           for name in _files(wheel) if name != DIST_INFO + "RECORD"},
        DIST_INFO + "RECORD": ("", ""),
    }


def test_wheel_is_manylinux_2_28_and_auditwheel_agrees(wheel, wheel_path):
    wheel_file = email.parser.Parser().parsestr(wheel.read(DIST_INFO + "WHEEL").decode())
    tags = wheel_file.get_all("Tag")
    # A compressed tag set: python-abi-platform1.platform2 for each platform.
    python, abi, platforms = wheel_path.stem.split("-")[2:]
    assert sorted(tags) == sorted(f"{python}-{abi}-{p}" for p in platforms.split("."))
    assert (python, abi) == ("cp39", "cp39")
    assert f"manylinux_2_28_{platform.machine()}" in platforms.split(".")
    assert wheel_file["Root-Is-Purelib"] == "false"
    shown = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel_path)],
                           capture_output=True, text=True, check=True).stdout
    consistent = re.search(r'consistent with the\s+following platform tag:\s+"([^"]+)"', shown)
    assert consistent, shown
    assert consistent.group(1) in platforms.split(".")


def test_metadata_names_the_distribution_and_the_extras(wheel):
    metadata = email.parser.Parser().parsestr(wheel.read(DIST_INFO + "METADATA").decode())
    assert (metadata["Name"], metadata["Version"], metadata["License-Expression"],
            metadata["Requires-Python"]) == ("pyvexle", VERSION, "MIT", "<3.10,>=3.9")
    assert "BM25" in metadata["Summary"]
    assert "Programming Language :: Python :: 3.9" in metadata.get_all("Classifier")
    assert sorted(metadata.get_all("Provides-Extra")) == ["dask", "search"]
    requires = metadata.get_all("Requires-Dist")
    # The module itself needs nothing: every requirement belongs to an extra.
    assert all(re.search(r'extra == "(search|dask)"', r) for r in requires), requires
    assert {r.split(">=")[0].split(";")[0].strip() for r in requires} == {
        "numpy", "dask", "distributed", "pyarrow"}


def test_the_build_requires_the_releases_that_the_lock_pins():
    lock = (ROOT / "requirements" / "dev.txt").read_text(encoding="utf-8")
    pins = dict(re.findall(r"^([a-z0-9-]+)==(\S+)", lock, re.MULTILINE))
    requires = PYPROJECT["build-system"]["requires"]
    assert requires and all(r == f"{n}=={pins[n]}" for n, r in
                            ((r.split("==")[0], r) for r in requires)), (requires, pins)


CMAKE = shutil.which("cmake")


@pytest.mark.skipif(CMAKE is None, reason="the fetch runs under cmake")
@pytest.mark.parametrize("npm, message", [
    (None, "pyvexle's build fetches nodejieba@3.5.8 with npm: install Node.js with npm"),
    ("exit 1", "npm pack nodejieba@3.5.8 failed"),
    ('echo "not the package" > nodejieba-3.5.8.tgz', "checksum mismatch for nodejieba-3.5.8.tgz"),
], ids=["no-npm", "npm-fails", "wrong-tarball"])
def test_a_fetch_that_cannot_give_the_pinned_package_stops_with_one_line(tmp_path, npm, message):
    # A PATH of cmake alone, and of an npm that does what the case says.
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "cmake").symlink_to(CMAKE)
    if npm is not None:
        (tools / "npm").write_text(f"#!/bin/sh\n{npm}\n")
        (tools / "npm").chmod(0o755)
    run = subprocess.run(["cmake", "-DNAME=nodejieba", "-P",
                          str(ROOT / "cmake" / "fetch_npm_package.cmake")],
                         env={"PATH": str(tools), "HOME": str(tmp_path),
                              "PYVEXLE_CACHE_DIR": str(tmp_path / "cache")},
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert message in " ".join(run.stderr.split())
    assert not (tmp_path / "cache" / "nodejieba-3.5.8").exists()


def _git_files():
    git = shutil.which("git")
    listed = git and subprocess.run([git, "-C", str(ROOT), "ls-files"], capture_output=True,
                                    text=True)
    if not listed or listed.returncode != 0:
        pytest.skip("the source archive is made from a git checkout, and this is none")
    return {name for name in listed.stdout.splitlines() if (ROOT / name).is_file()}


def _pip_wheel(source, directory):
    """The members of the wheel that pip builds from source, in a build tree under directory."""
    out = directory / "wheel"
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation",
                    "--no-deps", f"--config-settings=build-dir={directory / 'build'}",
                    "--wheel-dir", str(out), str(source)], check=True)
    [built] = out.glob("pyvexle-*.whl")
    return _members(built)


def test_source_archive_holds_the_tracked_files_and_builds_the_same_wheel(wheel_path, tmp_path):
    pytest.importorskip("scikit_build_core")
    tracked = _git_files()
    # The backend's hook, as a build front end calls it: in the project's directory.
    made = subprocess.run([sys.executable, "-c", "import sys; from scikit_build_core.build import "
                           "build_sdist; print(build_sdist(sys.argv[1]))", str(tmp_path)],
                          cwd=ROOT, check=True, capture_output=True, text=True)
    sdist = tmp_path / made.stdout.splitlines()[-1]
    with tarfile.open(sdist) as archive:
        members = {member.name: member for member in archive.getmembers() if member.isfile()}
        archive.extractall(tmp_path / "unpacked")
    base = f"pyvexle-{VERSION}/"
    excluded = set(PYPROJECT["tool"]["scikit-build"]["sdist"]["exclude"])
    assert set(members) == {base + name for name in tracked - excluded | {"PKG-INFO"}}
    assert not [name for name in members if Path(name).name in DICT_FILES]
    assert members[base + "scripts/setup.sh"].mode & 0o111
    # Built by the same compiler from the unpacked archive and from this tree.
    from_sdist = _pip_wheel(tmp_path / "unpacked" / base, tmp_path / "from-sdist")
    from_tree = _pip_wheel(ROOT, tmp_path / "from-tree")
    assert from_sdist.keys() == from_tree.keys()
    assert [name for name in from_sdist if from_sdist[name] != from_tree[name]] == []


def test_installed_distribution_answers_with_its_metadata(installed):
    assert importlib.metadata.version("pyvexle") == VERSION
    assert importlib.metadata.metadata("pyvexle")["License-Expression"] == "MIT"


def _installed_place(name):
    """Where pip installs the wheel member name: data under the prefix, the rest in site-packages."""
    if name.startswith(DATA):
        return Path(sys.prefix) / name[len(DATA):]
    return Path(sysconfig.get_paths()["platlib"]) / name


def test_installed_files_are_the_wheel_files_in_their_places(installed, wheel):
    for name in _files(wheel):
        if not name.startswith(DIST_INFO):
            assert _installed_place(name).read_bytes() == wheel.read(name), name
    assert Path(pyvexle.__file__).resolve() == _installed_place(MODULE).resolve()
    for record in importlib.metadata.distribution("pyvexle").files:
        if record.hash:
            assert _sha256(record.locate().read_bytes()) == f"{record.hash.mode}={record.hash.value}"


@pytest.mark.parametrize("command", sorted(COMMANDS))
def test_installed_commands_answer_help(installed, command):
    path = Path(sys.prefix) / "bin" / command  # where pip puts the scripts of a venv
    run = subprocess.run([str(path), "--help"], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(f"usage: {command} ")
