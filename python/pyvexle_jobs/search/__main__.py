"""python -m pyvexle_jobs.search: the command pyvexle-search."""
from pyvexle_jobs.search import main

if __name__ == "__main__":
    main()
