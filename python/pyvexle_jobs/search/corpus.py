"""The corpus as the search tool reads it: the text of each line of its files, numbered, in
batches."""
import itertools

from pyvexle_jobs.segmenter import without_byte_order_mark

BATCH_CHARACTERS = 1_500_000  # text per batch, about 4.5 MB of Chinese


def file_lines(path):
    """The text of each line of a file, None for a line that is not UTF-8. A line ends at a line
    feed, which with a carriage return before it is not part of the text; the file's UTF-8
    byte-order mark is not either."""
    with open(path, "rb") as lines:
        for number, line in enumerate(lines):
            if line.endswith(b"\n"):
                line = line[:-2] if line.endswith(b"\r\n") else line[:-1]
            try:
                text = line.decode("utf-8")
            except UnicodeDecodeError:
                yield None
            else:
                yield without_byte_order_mark(text) if number == 0 else text


def read_corpus(paths, last_id):
    """(id, text) of each line of the files in turn (file_lines), ids from last_id + 1."""
    return enumerate(itertools.chain.from_iterable(map(file_lines, paths)), start=last_id + 1)


def batches(lines, batch_characters):
    """The (id, text) pairs in lists of about batch_characters characters of text."""
    batch, size = [], 0
    for doc_id, text in lines:
        batch.append((doc_id, text))
        size += len(text) if text else 1
        if size >= batch_characters:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch
