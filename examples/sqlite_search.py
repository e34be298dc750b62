"""Search a corpus kept in SQLite: the command pyvexle-search (index, add, reindex, query) for the
users who run this script, with the same arguments. Install it with pip install "pyvexle[search]";
docs/search.md describes the tool and its database."""
from pyvexle_jobs.search import main

if __name__ == "__main__":
    main(prog=None)
