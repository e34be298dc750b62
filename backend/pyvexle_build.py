"""The project's build backend for pip: builds the module with scripts/setup.sh (the same dependency
cache and CMake build directory as the other scripts) and packs the wheel and the source archive
with the standard library alone."""
import base64
import csv
import gzip
import hashlib
import io
import os
import subprocess
import sys
import sysconfig
import tarfile
import time
import zipfile
from pathlib import Path

NAME = "pyvexle"
VERSION = "0.1.0"
SUMMARY = "BM25 sparse vectors and Chinese word segmentation for CPython 3.9"
ROOT = Path(__file__).resolve().parent.parent
DICT_FILES = ("jieba.dict.utf8", "hmm_model.utf8", "user.dict.utf8", "idf.utf8", "stop_words.utf8")
# Where the wheel's data scheme puts the dictionaries: <prefix>/share/pyvexle/dict.
DICT_DATA_PATH = "data/share/pyvexle/dict"
PYBIND11_NOTICE = Path("/usr/share/doc/pybind11-dev/copyright")
# Archive members get this time (1980-01-01, the earliest a zip file holds), so that the same
# inputs make the same archive.
ARCHIVE_EPOCH = 315532800

DIST_INFO = f"{NAME}-{VERSION}.dist-info"
DATA_DIR = f"{NAME}-{VERSION}.data"


def _metadata():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    headers = [
        ("Metadata-Version", "2.1"),
        ("Name", NAME),
        ("Version", VERSION),
        ("Summary", SUMMARY),
        ("License", "MIT"),
        ("Requires-Python", ">=3.9,<3.10"),
        ("Classifier", "License :: OSI Approved :: MIT License"),
        ("Classifier", "Operating System :: POSIX :: Linux"),
        ("Classifier", "Programming Language :: C++"),
        ("Classifier", "Programming Language :: Python :: 3.9"),
        ("Classifier", "Programming Language :: Python :: Implementation :: CPython"),
        ("Classifier", "Typing :: Typed"),
        ("Description-Content-Type", "text/markdown"),
    ]
    return "".join(f"{key}: {value}\n" for key, value in headers) + "\n" + readme


def _tag():
    """The wheel tag of the running interpreter, which must be the CPython 3.9 the module is for."""
    soabi = sysconfig.get_config_var("SOABI") or ""
    if sys.implementation.name != "cpython" or not soabi.startswith("cpython-39-"):
        raise RuntimeError(f"pyvexle builds for CPython 3.9 only; this is {sys.version.split()[0]} "
                           f"({sys.implementation.name}, {soabi or 'no SOABI'})")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"cp39-cp39-{platform}"


def _wheel_file(tag):
    return (f"Wheel-Version: 1.0\nGenerator: {NAME} build backend {VERSION}\n"
            f"Root-Is-Purelib: false\nTag: {tag}\n")


def _record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}"


def pack_wheel(wheel_directory, module, cppjieba_dir):
    """Writes the wheel of the built module file and cppjieba's dictionaries into wheel_directory
    and returns its file name. The module's suffix must be the running interpreter's."""
    module, cppjieba_dir = Path(module), Path(cppjieba_dir)
    tag = _tag()
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if module.name != NAME + suffix:
        raise RuntimeError(f"{module} is not a module for this interpreter ({NAME}{suffix})")
    stub = ROOT / "stubs" / "pyvexle.pyi"
    members = [
        (module.name, module),
        # Editors read a stub beside the module; mypy reads only a stub-only package (PEP 561).
        ("pyvexle.pyi", stub),
        ("pyvexle-stubs/__init__.pyi", stub),
    ]
    members += [(f"{DATA_DIR}/{DICT_DATA_PATH}/{name}", cppjieba_dir / "dict" / name)
                for name in DICT_FILES]
    members += [
        (f"{DATA_DIR}/{DICT_DATA_PATH}/LICENSE", cppjieba_dir / "LICENSE"),
        (f"{DIST_INFO}/LICENSE", ROOT / "LICENSE"),
        # Compiled into the module: cppjieba, its utility headers limonp, and pybind11.
        (f"{DIST_INFO}/LICENSE.cppjieba", cppjieba_dir / "LICENSE"),
        (f"{DIST_INFO}/LICENSE.limonp", cppjieba_dir / "deps" / "limonp" / "LICENSE"),
        (f"{DIST_INFO}/LICENSE.pybind11", PYBIND11_NOTICE),
    ]
    contents = [(name, source.read_bytes(), 0o755 if name == module.name else 0o644)
                for name, source in members]
    contents += [(f"{DIST_INFO}/METADATA", _metadata().encode(), 0o644),
                 (f"{DIST_INFO}/WHEEL", _wheel_file(tag).encode(), 0o644)]

    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, data, _ in contents:
        writer.writerow([name, _record_hash(data), len(data)])
    writer.writerow([f"{DIST_INFO}/RECORD", "", ""])
    contents.append((f"{DIST_INFO}/RECORD", record.getvalue().encode(), 0o644))

    wheel_name = f"{NAME}-{VERSION}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, mode in contents:
            info = zipfile.ZipInfo(name, date_time=time.gmtime(ARCHIVE_EPOCH)[:6])
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def _build():
    """Runs the project's set-up and build, and returns the module file and cppjieba's tree."""
    _tag()
    subprocess.run([str(ROOT / "scripts" / "setup.sh")], check=True)
    settings = subprocess.run(
        ["bash", "-c", 'source "$1" && printf "%s\\n%s\\n" "$BUILD_DIR" "$CPPJIEBA_DIR"', "bash",
         str(ROOT / "scripts" / "common.sh")],
        check=True, capture_output=True, text=True).stdout.splitlines()
    build_dir, cppjieba_dir = Path(settings[0]), Path(settings[1])
    return build_dir / (NAME + sysconfig.get_config_var("EXT_SUFFIX")), cppjieba_dir


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    module, cppjieba_dir = _build()
    return pack_wheel(wheel_directory, module, cppjieba_dir)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = Path(metadata_directory) / DIST_INFO
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(), encoding="utf-8")
    (dist_info / "WHEEL").write_text(_wheel_file(_tag()), encoding="utf-8")
    return DIST_INFO


def build_sdist(sdist_directory, config_settings=None):
    """The source archive holds the files that git tracks (no third-party code or data: the
    set-up fetches those), so it can be made from a git checkout only."""
    listed = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z"], check=True,
                            capture_output=True).stdout.decode().split("\0")
    files = [name for name in listed if name and (ROOT / name).is_file()]
    base = f"{NAME}-{VERSION}"
    sdist_name = f"{base}.tar.gz"

    def add(archive, name, data, mode):
        info = tarfile.TarInfo(f"{base}/{name}")
        info.size, info.mode, info.mtime = len(data), mode, ARCHIVE_EPOCH
        archive.addfile(info, io.BytesIO(data))

    with open(Path(sdist_directory) / sdist_name, "wb") as file, \
            gzip.GzipFile(fileobj=file, mode="wb", mtime=ARCHIVE_EPOCH) as compressed, \
            tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as sdist:
        for name in sorted(files):
            path = ROOT / name
            add(sdist, name, path.read_bytes(), 0o755 if os.access(path, os.X_OK) else 0o644)
        add(sdist, "PKG-INFO", _metadata().encode(), 0o644)
    return sdist_name
