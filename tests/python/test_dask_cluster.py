"""The Dask example on a cluster of separate processes on 127.0.0.1: a scheduler and two workers
that import pyvexle as a cluster's workers do (from PYTHONPATH when the tests run on a build tree,
else from the installed wheel). Its results must be those of one-process training, also when a
worker is killed in the middle of a pass; workers that cannot do the work must end the run with
an error that names the cause. Every process the tests start is stopped at the end, and dies
with the test process if that dies first."""
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from dask_runs import (check_outputs, die_with_parent, finish_example, reference,
                       start_example, write_corpus)

WAIT_SECONDS = 300  # the most that a process may take to start, register or stop

distributed = pytest.importorskip("distributed")


def wait_until(condition, what, process=None):
    """Polls condition until it holds; fails after WAIT_SECONDS, or when process has ended."""
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if process is not None and process.poll() is not None:
            pytest.fail(f"the process ended with {process.returncode} before {what}")
        if time.monotonic() > deadline:
            pytest.fail(f"no {what} within {WAIT_SECONDS} seconds")
        time.sleep(0.1)


class LoopbackCluster:
    """A dask.distributed scheduler and workers on 127.0.0.1, each a process in a group of its
    own, listening on ports that the system chose."""

    def __init__(self, directory, env):
        self.directory = directory
        self.env = env
        self.scheduler = None
        self.client = None
        self.workers = {}  # name: process, of the workers in the tests' own environment
        self.others = {}  # name: process, of workers in another one
        self.started = 0

    def _start(self, name, command, env):
        log = open(self.directory / f"{name}.log", "wb")
        with log:
            return subprocess.Popen(command, env=env, cwd=self.directory, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True,
                                    preexec_fn=die_with_parent)

    def start(self):
        scheduler_file = self.directory / "scheduler.json"
        self.scheduler = self._start("scheduler", [
            sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
            "--port", "0", "--dashboard-address", "127.0.0.1:0",
            "--scheduler-file", str(scheduler_file)], self.env)
        wait_until(lambda: address_in(scheduler_file), "scheduler file", self.scheduler)
        self.address = address_in(scheduler_file)
        self.client = distributed.Client(self.address, timeout=WAIT_SECONDS)

    def add_worker(self, python=sys.executable, env=None):
        """Starts a worker of one thread, without a nanny, so that one killed stays dead, in the
        tests' environment or under python with env; returns its name."""
        self.started += 1
        name = f"worker-{self.started}"
        directory = self.directory / name
        directory.mkdir()
        workers = self.workers if env is None else self.others
        workers[name] = self._start(name, [
            python, "-m", "distributed.cli.dask_worker", self.address, "--name", name,
            "--nthreads", "1", "--no-nanny", "--host", "127.0.0.1", "--no-dashboard",
            "--local-directory", str(directory)], env or self.env)
        self.wait_for_workers()
        return name

    def use(self, count):
        """Leaves exactly `count` live workers, all of the tests' own environment."""
        for name, process in list(self.others.items()) + list(self.workers.items()):
            if process.poll() is not None or name in self.others or len(self.workers) > count:
                stop(process)
                self.others.pop(name, None) or self.workers.pop(name)
        while len(self.workers) < count:
            self.add_worker()
        self.wait_for_workers()

    def addresses(self):
        """The address of each worker that the scheduler knows, by name."""
        return {w["name"]: a for a, w in self.client.scheduler_info()["workers"].items()}

    def wait_for_workers(self):
        """Waits until the scheduler knows exactly the live workers."""
        live = {name for name, p in {**self.workers, **self.others}.items() if p.poll() is None}
        wait_until(lambda: set(self.addresses()) == live, f"registration of {sorted(live)}",
                   self.scheduler)

    def stop(self):
        if self.client is not None:
            self.client.close(timeout=WAIT_SECONDS)
        for process in [*self.others.values(), *self.workers.values(), self.scheduler]:
            if process is not None:
                stop(process)


def address_in(scheduler_file):
    """The address that the scheduler wrote into its file, or None until it is whole."""
    try:
        return json.loads(scheduler_file.read_text())["address"]
    except (OSError, ValueError, KeyError):
        return None


def stop(process):
    """Stops the process's group: SIGTERM, then SIGKILL if it is still there; waits for it."""
    if process.poll() is None:
        with_group(process, signal.SIGTERM)
        try:
            process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            with_group(process, signal.SIGKILL)
            process.wait(WAIT_SECONDS)
    with_group(process, signal.SIGKILL)  # whatever the process left in its group


def with_group(process, signal_number):
    try:
        os.killpg(process.pid, signal_number)
    except ProcessLookupError:
        pass


@pytest.fixture(scope="module")
def cluster(tmp_path_factory, module_env):
    cluster = LoopbackCluster(tmp_path_factory.mktemp("cluster"), module_env)
    try:
        cluster.start()
        yield cluster
    finally:
        cluster.stop()


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    return write_corpus(tmp_path_factory.mktemp("cluster-corpus"))


@pytest.fixture(scope="module")
def whole(jieba, tmp_path_factory):
    return reference(jieba, tmp_path_factory.mktemp("cluster-whole"))


def example_args(cluster, dict_dir, corpus, output):
    return ["--scheduler", cluster.address, "--dict-dir", str(dict_dir), "--corpus", corpus,
            "--output", str(output), "--partitions", "4"]


def test_a_run_on_the_cluster_is_one_process_training(cluster, dict_dir, corpus, whole,
                                                       module_env, tmp_path):
    cluster.use(2)
    run = finish_example(start_example(example_args(cluster, dict_dir, corpus, tmp_path / "out"),
                                       module_env))
    assert check_outputs(run, tmp_path / "out", whole) >= 4
    assert f"scheduler {cluster.address}, 2 workers; " in run.stderr


def bare_python():
    """The interpreter that the test venv was made from: it has no pyvexle."""
    return str(Path(sys.base_prefix) / "bin" / f"python{sys.version_info[0]}.{sys.version_info[1]}")


def test_a_worker_that_cannot_import_pyvexle_ends_the_run(cluster, dict_dir, corpus, module_env,
                                                          tmp_path):
    cluster.use(2)
    # Dask's packages without pyvexle: a worker machine where the wheel was never installed.
    site = Path(distributed.__file__).parents[1]
    dask_packages = tmp_path / "site-packages"
    dask_packages.mkdir()
    for entry in site.iterdir():
        if not entry.name.startswith("pyvexle"):
            (dask_packages / entry.name).symlink_to(entry)
    env = {k: v for k, v in module_env.items() if k != "PYTHONPATH"}
    name = cluster.add_worker(python=bare_python(), env=dict(env, PYTHONPATH=str(dask_packages)))
    address = cluster.addresses()[name]
    run = finish_example(start_example(example_args(cluster, dict_dir, corpus, tmp_path / "out"),
                                       module_env))
    assert run.returncode != 0
    assert (f"worker {address} cannot run the tasks: ModuleNotFoundError: No module named "
            "'pyvexle_jobs'") in run.stderr
    assert run.stderr.count(" cannot run the tasks: ") == 1  # the other two can
    assert not (tmp_path / "out").exists()


def test_workers_that_cannot_read_the_dictionaries_end_the_run(cluster, dict_dir, corpus,
                                                               module_env, tmp_path):
    cluster.use(2)
    # The same path on the client and on the workers, which see other files there: /proc/self/cwd
    # is each process's own working directory, and only the client's holds the dictionaries.
    (tmp_path / "dicts").symlink_to(dict_dir)
    args = example_args(cluster, "/proc/self/cwd/dicts", corpus, tmp_path / "out")
    run = finish_example(start_example(args, module_env, cwd=tmp_path))
    assert run.returncode != 0
    for address in cluster.addresses().values():
        assert (f'worker {address} cannot run the tasks: RuntimeError: Jieba dict_path '
                f'"/proc/self/cwd/dicts/jieba.dict.utf8": cannot open') in run.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("point", ["train", "encode"])
def test_a_worker_killed_mid_pass_changes_nothing(cluster, dict_dir, corpus, whole, module_env,
                                                  tmp_path, point):
    """The first task to reach the middle of the pass holds there, telling its process id through
    a file; that worker is killed, and the survivor does all the work."""
    cluster.use(2)
    hold = tmp_path / "held-by"
    output = tmp_path / "out"
    held = [sys.executable, str(Path(__file__).with_name("pipeline_held.py")), point, str(hold)]
    example = start_example(example_args(cluster, dict_dir, corpus, output), module_env,
                            command=held)
    try:
        wait_until(lambda: hold.exists() and hold.read_text(), f"a task held in {point}", example)
        [victim] = [p for p in cluster.workers.values() if p.pid == int(hold.read_text())]
        if point == "train":
            assert not (output / "model.json").exists()
        else:
            assert (output / "model.json").read_bytes() == whole.model_file
            assert list((output / "vectors").glob(".part-*.tmp")), "no part is being written"
        victim.send_signal(signal.SIGKILL)
        victim.wait(WAIT_SECONDS)
    except BaseException:
        stop(example)
        raise
    check_outputs(finish_example(example), output, whole)
