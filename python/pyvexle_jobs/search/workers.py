"""The worker pool of the search tool: processes that segment batches of lines and invert them into
runs of postings."""
import contextlib
import gc
import multiprocessing
import queue
import signal
from collections import deque
from concurrent.futures import ThreadPoolExecutor

from pyvexle_jobs.search.postings import WORD_SEPARATOR, inverted
from pyvexle_jobs.segmenter import build_jieba, words


def prepare(jieba, batch, invert):
    """A worker's part of a batch of (id, text) lines: each line's words joined (None for a line
    that is not UTF-8), and if invert the Run of the documents with words (else, or when there are
    none, None)."""
    joined, documents = [], []
    for doc_id, text in batch:
        if text is None:
            joined.append(None)
            continue
        doc_words = words(jieba, text)
        joined.append(WORD_SEPARATOR.join(doc_words))
        if doc_words and invert:
            documents.append((doc_id, doc_words))
    return joined, inverted(documents) if invert and documents else None


def worker(connection, dict_dir, invert):
    """A segmenting process: answers each batch that it receives with prepare's result, until the
    connection closes (also when the tool is killed or stops early, even while the worker answers).
    Reports ("ready",) first, or its error."""
    # What it builds holds no cycles, and a batch makes millions of objects: the cyclic collector
    # would only scan them.
    gc.disable()
    with contextlib.suppress(EOFError, ConnectionError):  # the tool has gone: nothing to tell
        try:
            jieba = build_jieba(dict_dir)
        except (RuntimeError, OSError) as error:
            connection.send(("error", str(error)))
            return
        connection.send(("ready",))
        while True:
            batch = connection.recv()
            try:
                answer = ("done", prepare(jieba, batch, invert))
            except Exception as error:  # the tool reports it and stops
                connection.send(("error", f"{type(error).__name__}: {error}"))
                return
            connection.send(answer)


class Workers:
    """Processes that segment batches, and invert them unless told not to: Jieba.cut releases the
    interpreter lock, but what Python does with its words holds it, so threads would take turns.
    Started new ("spawn"), each holds nothing of this process but its end of a pipe, which tells it
    when to stop. They ignore Ctrl-C, which the terminal sends to them too: this process answers it,
    and they stop when their pipe closes."""

    def __init__(self, count, dict_dir, invert=True):
        context = multiprocessing.get_context("spawn")
        self.connections = []
        self.processes = []
        # A process started with SIGINT ignored keeps it ignored: Python installs its own handler
        # only where SIGINT has the default action.
        interrupt = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            for _ in range(count):
                ours, theirs = context.Pipe()
                process = context.Process(target=worker, args=(theirs, dict_dir, invert),
                                          daemon=True)
                process.start()
                theirs.close()
                self.connections.append(ours)
                self.processes.append(process)
        finally:
            signal.signal(signal.SIGINT, interrupt)
        for connection in self.connections:
            self.receive(connection)
        self.idle = queue.SimpleQueue()
        for connection in self.connections:
            self.idle.put(connection)

    def receive(self, connection):
        try:
            message = connection.recv()
        except EOFError:
            raise RuntimeError("a segmenting process ended unexpectedly") from None
        if message[0] == "error":
            raise RuntimeError(message[1])
        return message[1:]

    def map(self, batches_of_lines):
        """(batch, joined words, run) for each batch, in order. A thread for each worker hands it
        the next batch as soon as it is done with one, so that workers do not wait while this
        process stores a batch; one more batch is read than the workers hold."""
        with ThreadPoolExecutor(len(self.connections)) as pool:
            pending = deque()
            for batch in batches_of_lines:
                pending.append((batch, pool.submit(self.prepared, batch)))
                if len(pending) > len(self.connections):
                    batch, result = pending.popleft()
                    yield (batch, *result.result())
            while pending:
                batch, result = pending.popleft()
                yield (batch, *result.result())

    def prepared(self, batch):
        """prepare's result for the batch, from an idle worker."""
        connection = self.idle.get()
        try:
            connection.send(batch)
            return self.receive(connection)[0]
        finally:
            self.idle.put(connection)

    def close(self):
        for connection in self.connections:
            connection.close()
        for process in self.processes:
            process.join()

