"""What the tests of the Dask example share: their corpus, the model and vectors of one-process
training on it, a run of the example in a process group of its own, and the files it wrote."""
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import List, Optional

import pyvexle

# pyvexle-dask, as python -m runs it.
PIPELINE = [sys.executable, "-m", "pyvexle_jobs.pipeline"]
RUN_SECONDS = 600  # the most that one run may take: past it the run is killed and the test fails
PR_SET_PDEATHSIG = 1

CLAUSES = ["今天北京的天气很好", "我们在图书馆里读书", "搜索引擎需要中文分词", "稀疏向量可以用于混合检索",
           "上海的地铁四通八达", "学生们在大学里学习计算机科学", "春天来了公园里的花都开了",
           "这家饭店的菜又便宜又好吃", "他每天早上六点起床跑步", "人工智能改变了我们的生活"]
# Lines with words that the model file writes escaped or raw: quotes, backslashes, control bytes.
ODD_LINES = ['他说"你好"，路径是C:\\temp\\新建', "控制\x01字节与\x7f删除", '反斜杠\\"引号']
NOT_UTF8, BLANK = 11, 23  # the lines made undecodable and blank


def corpus_lines():
    lines = [f"{CLAUSES[i % 10]}，{CLAUSES[(7 * i + 3) % 10]}。".encode() for i in range(90)]
    lines[30:30 + len(ODD_LINES)] = [line.encode() for line in ODD_LINES]
    lines[NOT_UTF8] = b"\xff\xfe" + lines[NOT_UTF8]
    lines[BLANK] = b""
    return lines


def write_corpus(directory):
    """Writes the corpus as two files, the second with CRLF line ends and none after its last
    line; returns their glob."""
    lines = corpus_lines()
    (directory / "a.txt").write_bytes(b"\n".join(lines[:45]) + b"\n")
    (directory / "b.txt").write_bytes(b"\r\n".join(lines[45:]))
    return str(directory / "*.txt")


@dataclass
class Reference:
    """One-process training on the corpus: the words of each line (None for the undecodable one),
    the model, that model restored from its file, and the file."""
    words: List[Optional[List[str]]]
    model: pyvexle.BM25
    restored: pyvexle.BM25
    model_file: bytes

    def vector_items(self):
        """The items of each line's vector, in the order the restored model gives them."""
        return [None if w is None else list(self.restored.encode_document(w).items())
                for w in self.words]


def reference(jieba, directory):
    words = []
    for line in corpus_lines():
        try:
            words.append([w for w in jieba.cut(line.decode("utf-8")) if w.strip()])
        except UnicodeDecodeError:
            words.append(None)
    model = pyvexle.BM25()
    for document in filter(None, words):
        model.train(document)
    path = directory / "model.json"
    model.dump(str(path))
    restored = pyvexle.BM25()
    restored.load(path.read_bytes())
    return Reference(words, model, restored, path.read_bytes())


def die_with_parent():
    """Run in a child before it executes: it is killed when the process that started it dies."""
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG) failed")


def start_example(args, env, cwd=None, command=PIPELINE):
    """Starts the pipeline (the command given) in a process group of its own, its output going to
    temporary files."""
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    process = subprocess.Popen([*command, *args], env=env, cwd=cwd,
                               stdout=out, stderr=err, start_new_session=True,
                               preexec_fn=die_with_parent)
    process.outputs = (out, err)
    return process


def finish_example(process, timeout=RUN_SECONDS):
    """Waits for the example to end; kills its whole group if it does not end in time."""
    try:
        process.wait(timeout)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    stdout, stderr = map(_read_and_close, process.outputs)
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


def _read_and_close(file):
    with file:
        file.seek(0)
        return file.read().decode("utf-8", "replace")


def run_example(args, env, cwd=None):
    return finish_example(start_example(args, env, cwd))


def written_vectors(output):
    """The number of part files in output/vectors and their lines, in order; fails if anything
    else is there."""
    entries = sorted(p.name for p in (output / "vectors").iterdir())
    parts = [f"part-{n:05d}.jsonl" for n in range(len(entries))]
    assert entries == parts, entries
    text = "".join((output / "vectors" / name).read_text("utf-8") for name in parts)
    assert text.endswith("\n")
    return len(parts), text[:-1].split("\n")


def check_outputs(run, output, expected):
    """Checks a run's summary, model file and every vector line against one-process training;
    returns the number of partitions."""
    assert run.returncode == 0, run.stderr
    assert (output / "model.json").read_bytes() == expected.model_file
    partitions, vectors = written_vectors(output)
    assert len(vectors) == len(expected.words)
    for number, (vector, items) in enumerate(zip(vectors, expected.vector_items()), 1):
        written = json.loads(vector)
        assert (written if written is None else list(written.items())) == items, number
    documents = list(filter(None, expected.words))
    summary = run.stdout.splitlines()[-1]
    assert summary.startswith(f"{len(documents)} documents, {sum(map(len, documents))} tokens, "
                              f"{partitions} partitions; lines skipped as not UTF-8: 1; ")
    assert summary.endswith(" seconds")
    return partitions
