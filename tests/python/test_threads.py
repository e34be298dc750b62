"""Two threads segment with one shared Jieba while a third trains and encodes: every thread gets
what it gets alone, and repeated rounds do not grow the process."""
import os
import threading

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
