"""The distribution: the wheel's members, record, tags and metadata, the source archive, and what pip
put in place when it installed the wheel."""
import base64
import csv
import email.parser
import hashlib
import importlib.metadata
import io
import os
import subprocess
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path

import pytest

import pyvexle

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "backend"))
import pyvexle_build as backend  # noqa: E402  (the backend is not installed)

DIST_INFO = f"pyvexle-{backend.VERSION}.dist-info/"
DATA = f"pyvexle-{backend.VERSION}.data/data/"
DICT_DIR = DATA + "share/pyvexle/dict/"
DICT_FILES = ("jieba.dict.utf8", "hmm_model.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8")
STUB = (ROOT / "stubs" / "pyvexle.pyi").read_bytes()


def _sha256(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    """The wheel that scripts/test.sh installed ($PYVEXLE_WHEEL), else one packed by the build
    backend from the module under test."""
    path = os.environ.get("PYVEXLE_WHEEL")
    if not path:
        cppjieba = os.environ.get("CPPJIEBA_DIR")
        if not (os.environ.get("PYVEXLE_MODULE_DIR") and cppjieba):
            pytest.skip("no wheel to check: set PYVEXLE_WHEEL, or PYVEXLE_MODULE_DIR and "
                        "CPPJIEBA_DIR")
        out = tmp_path_factory.mktemp("wheel")
        path = out / backend.pack_wheel(out, pyvexle.__file__, cppjieba)
    with zipfile.ZipFile(path) as wheel:
        yield wheel


def test_wheel_holds_the_module_stubs_dictionaries_and_licences(wheel):
    assert set(wheel.namelist()) == {
        "pyvexle" + sysconfig.get_config_var("EXT_SUFFIX"),
        "pyvexle.pyi",
        "pyvexle-stubs/__init__.pyi",
        *(DICT_DIR + name for name in DICT_FILES + ("LICENSE",)),
        *(DIST_INFO + name for name in ("LICENSE", "LICENSE.cppjieba", "LICENSE.limonp",
                                        "LICENSE.pybind11", "METADATA", "WHEEL", "RECORD")),
    }
    assert wheel.read("pyvexle.pyi") == wheel.read("pyvexle-stubs/__init__.pyi") == STUB


def test_record_lists_every_member_with_its_hash(wheel):
    rows = list(csv.reader(io.StringIO(wheel.read(DIST_INFO + "RECORD").decode())))
    assert {name: (digest, size) for name, digest, size in rows} == {
        **{name: (_sha256(wheel.read(name)), str(wheel.getinfo(name).file_size))
           for name in wheel.namelist() if name != DIST_INFO + "RECORD"},
        DIST_INFO + "RECORD": ("", ""),
    }


def test_wheel_tag_is_that_of_the_module(wheel):
    wheel_file = email.parser.Parser().parsestr(wheel.read(DIST_INFO + "WHEEL").decode())
    platform = sysconfig.get_platform().replace("-", "_")
    name_tag = "-".join(Path(wheel.filename).stem.split("-")[2:])
    assert wheel_file.get_all("Tag") == [name_tag] == [f"cp39-cp39-{platform}"]
    assert wheel_file["Root-Is-Purelib"] == "false"


def test_metadata_names_the_distribution_and_pip_sees_it_first(wheel, tmp_path):
    metadata = email.parser.Parser().parsestr(wheel.read(DIST_INFO + "METADATA").decode())
    assert (metadata["Name"], metadata["Version"], metadata["License"], metadata["Requires-Python"]) \
        == ("pyvexle", backend.VERSION, "MIT", ">=3.9,<3.10")
    assert "BM25" in metadata["Summary"]
    # What pip reads before it builds must be what the wheel holds.
    prepared = tmp_path / backend.prepare_metadata_for_build_wheel(str(tmp_path))
    for name in ("METADATA", "WHEEL"):
        assert (prepared / name).read_bytes() == wheel.read(DIST_INFO + name)


def test_source_archive_holds_the_tracked_files_and_keeps_scripts_executable(tmp_path):
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files"], capture_output=True, text=True)
    if listed.returncode != 0:
        pytest.skip("the source archive is made from a git checkout, and this is none")
    tracked = {name for name in listed.stdout.splitlines() if (ROOT / name).is_file()}
    with tarfile.open(tmp_path / backend.build_sdist(str(tmp_path))) as sdist:
        members = {member.name: member for member in sdist.getmembers()}
    base = f"pyvexle-{backend.VERSION}/"
    assert set(members) == {base + name for name in tracked | {"PKG-INFO"}}
    assert not [name for name in members if Path(name).name in DICT_FILES]
    assert members[base + "scripts/setup.sh"].mode & 0o111


def test_installed_distribution_answers_with_its_metadata(installed):
    assert importlib.metadata.version("pyvexle") == backend.VERSION
    assert importlib.metadata.metadata("pyvexle")["License"] == "MIT"


def _installed_place(name):
    """Where pip installs the wheel member name: data under the prefix, the rest in site-packages."""
    if name.startswith(DATA):
        return Path(sys.prefix) / name[len(DATA):]
    return Path(sysconfig.get_paths()["platlib"]) / name


def test_installed_files_are_the_wheel_files_in_their_places(installed, wheel):
    for name in wheel.namelist():
        if not name.startswith(DIST_INFO):
            assert _installed_place(name).read_bytes() == wheel.read(name), name
    module = "pyvexle" + sysconfig.get_config_var("EXT_SUFFIX")
    assert Path(pyvexle.__file__).resolve() == _installed_place(module).resolve()
    for record in importlib.metadata.distribution("pyvexle").files:
        if record.hash:
            assert _sha256(record.locate().read_bytes()) == f"{record.hash.mode}={record.hash.value}"
