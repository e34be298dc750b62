"""Two threads segment with one shared Jieba while a third trains and encodes: every thread gets
what it gets alone, and repeated rounds do not grow the process. The interpreter exits cleanly
with daemon threads inside any call."""
import os
import subprocess
import sys
import threading

import pytest

import pyvexle


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _encode_all(lines):
    model = pyvexle.BM25()
    for tokens in lines:
        model.train(tokens)
    return [(model.encode_document(tokens), model.encode_query(tokens[:8])) for tokens in lines]


def test_segmenting_and_encoding_threads_agree_with_one_thread(jieba, novel):
    lines = [line for line in novel.read_text(encoding="utf-8").splitlines() if line.strip()][:80]
    segmented = [(jieba.cut(line), jieba.cut_for_search(line)) for line in lines]
    token_lines = [cut for cut, _ in segmented if cut]
    encoded = _encode_all(token_lines)

    def round_of_threads():
        results = {}

        def segment(name):
            results[name] = [(jieba.cut(line), jieba.cut_for_search(line)) for line in lines]

        def encode():
            results["encode"] = _encode_all(token_lines)

        threads = [threading.Thread(target=segment, args=(name,)) for name in ("one", "two")]
        threads.append(threading.Thread(target=encode))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert results == {"one": segmented, "two": segmented, "encode": encoded}

    round_of_threads()  # warms up the allocators
    before = _resident_bytes()
    for _ in range(5):
        round_of_threads()
    # The sanitizer's runtime keeps freed memory in quarantine, so only a plain build shows growth.
    if not os.environ.get("LD_PRELOAD"):
        assert _resident_bytes() - before < 16 * 1024 * 1024


# Each loops in daemon threads while the interpreter exits: the segmenter's calls run without the
# interpreter lock and take it back as they return; the encoder's hold it throughout, and with
# integer tokens whose __index__ is Python code they run Python code inside the conversion.
DAEMON_CALLS = {
    "cut": "jieba.cut(SENTENCE)",
    "cut_for_search": "jieba.cut_for_search(SENTENCE)",
    "cut bytes": "jieba.cut(SENTENCE.encode())",
    "encoder, str tokens": "model.train(STRS); model.encode_document(STRS); "
                           "model.encode_query(STRS[:100])",
    "encoder, __index__ tokens": "model.train(INDEXED); model.encode_document(INDEXED); "
                                 "model.encode_query(INDEXED[:100])",
}


@pytest.mark.parametrize("call", DAEMON_CALLS.values(), ids=DAEMON_CALLS.keys())
def test_exit_with_daemon_threads_inside_calls(small_data_paths, module_env, call):
    # CPython 3.9 ends a daemon thread that wants the interpreter lock back once the interpreter
    # finalizes, by unwinding it: that must neither abort nor crash the process.
    paths = small_data_paths(["我来到北京清华大学，"])
    script = f"""
import threading
import pyvexle

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

jieba = pyvexle.Jieba(**{dict(paths)!r})
SENTENCE = "我来到北京清华大学，" * 20000
STRS = [str(i % 5000) for i in range(200000)]
INDEXED = [Index(i % 500) for i in range(20000)]
started = threading.Semaphore(0)

def loop():
    model = pyvexle.BM25()
    while True:
        {call}
        started.release()

for _ in range(6):
    threading.Thread(target=loop, daemon=True).start()
for _ in range(12):
    started.acquire()
"""
    run = subprocess.run([sys.executable, "-c", script], env=module_env, capture_output=True,
                         text=True)
    assert (run.returncode, run.stderr) == (0, "")
