"""Adding documents to a search database: batches of segmented lines stored with their runs of
postings, runs merged as they accumulate, and the weights of their classes computed with the model
of each commit."""
import itertools
import operator
import time

from pyvexle_jobs.model_file import weighing_model
from pyvexle_jobs.search.corpus import batches, read_corpus
from pyvexle_jobs.search.postings import WORD_SEPARATOR, merged, runs_weights
from pyvexle_jobs.search.store import Refused, log

# Runs merge while they stay below this many postings (a batch of BATCH_CHARACTERS of Chinese
# poems makes about 700,000).
MERGED_POSTINGS = 500_000
# A transaction of index or add holds at most this many batches.
COMMIT_BATCHES = 16


def add_run(db, run):
    """Stores the run, to be weighed when its transaction ends (weigh_runs). It takes in the
    latest runs while they are no larger than it and it stays under MERGED_POSTINGS postings:
    small runs, which many small adds would leave, merge as in a binary counter, so that few
    runs remain for a query to look into, and no posting is merged more than a few times."""
    merging, total = [], run.postings
    for old, postings in db.latest_runs():
        if postings > total or total + postings > MERGED_POSTINGS:
            break
        merging.insert(0, old)
        total += postings
    if merging:
        parts = [db.run_postings(old) for old in merging]
        run = merged(parts + [(run.frequencies, run.lengths, [b[2:] for b in run.blocks])])
        db.delete_runs_from(merging[0])
    db.insert_run(run.postings, run.frequencies, run.lengths, run.blocks)


def weigh_runs(db, text, new_only):
    """Weighs the classes of the runs with the model file's text: the runs of the open
    transaction only (those not weighed yet), or every run."""
    runs = db.run_classes(unweighed_only=new_only)
    weights = runs_weights(weighing_model(text), [(f, n) for _, f, n in runs])
    db.set_run_weights(zip(weights, (run for run, _, _ in runs)))


def store_batch(db, bm25, batch, joined, run):
    """Trains bm25 on the batch's documents and stores them with their postings, in the open
    transaction: (documents, tokens, skipped)."""
    tokens = 0
    for doc_words in joined:
        if doc_words:
            split = doc_words.split(WORD_SEPARATOR)
            tokens += len(split)
            bm25.train(split)
    db.add_documents(((doc_id, text, w) for (doc_id, text), w in zip(batch, joined)
                      if w is not None),
                     (doc_id for (doc_id, _), w in zip(batch, joined) if w is None))
    if run:
        add_run(db, run)
    skipped = joined.count(None)
    return len(joined) - skipped, tokens, skipped


def ingest(db, bm25, workers, paths, batch_characters, verb):
    """Adds the lines of the files to the database in batches of about batch_characters
    characters: (documents, tokens, skipped). Each transaction commits whole batches with the model
    trained on them, which weighs their postings, provided that the database still ends where the
    last one left it. The first transaction holds one batch, each later one as many as were stored
    before it, up to COMMIT_BATCHES: the model's text grows with the vocabulary, and so it is
    written a few times rather than once per batch."""
    started = time.perf_counter()
    last_id = db.last_id()
    totals = [0, 0, 0]
    size = stored = 0
    results = workers.map(batches(read_corpus(paths, last_id), batch_characters))
    while True:
        first = next(results, None)
        if first is None:
            return totals
        with db.transaction(write=True):
            if db.last_id() != last_id:
                raise Refused(f"{db.path} was changed by another process while documents were "
                              "added")
            more = min(COMMIT_BATCHES, max(1, stored)) - 1
            for batch, joined, run in itertools.chain([first], itertools.islice(results, more)):
                counts = store_batch(db, bm25, batch, joined, run)
                totals = list(map(operator.add, totals, counts))
                stored += 1
                last_id = batch[-1][0]
                size += sum(len(t) for _, t in batch if t)
                log(f"{verb}: {totals[0] + totals[2]:,} lines ({size / 1e6:.1f} M characters) in "
                    f"{time.perf_counter() - started:.1f} s")
            weigh_runs(db, db.set_model(bm25), new_only=True)


def reweigh(db):
    """Weighs every run's classes anew with the stored model, in one transaction: as if every
    stored document were encoded again. Returns the number of documents."""
    with db.transaction(write=True):
        weigh_runs(db, db.model_text(), new_only=False)
        return db.document_count()
