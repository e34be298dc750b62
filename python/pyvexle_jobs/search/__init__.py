"""pyvexle-search: a BM25 index of a corpus in SQLite, its commands index, add, reindex and query.
Its modules: postings (the posting format, pure functions over numpy arrays), store (the SQLite
database and the writers' lock), workers (the segmenting processes), corpus (the lines of the
files), ingest (documents stored in batches), searcher (queries answered) and cli (the command
line)."""
from pyvexle_jobs.extras import run_command

COMMAND = "pyvexle-search"


def main(argv=None, prog=COMMAND):
    """The command pyvexle-search, named prog in its usage; one line names the extra to install
    when numpy is missing."""
    run_command(COMMAND, "search", "pyvexle_jobs.search.cli", argv, prog)
