"""Answering queries over a search database: the postings of each query token, the scores of the
documents that hold them, and the best documents."""
import numpy as np

from pyvexle_jobs.search.postings import (CLASS, DOUBLE, ID, WORD_SEPARATOR, between, token_keys,
                                          unpack)
from pyvexle_jobs.segmenter import words

# Documents whose text one statement looks up: SQLite's smallest limit of variables in a statement
# (999 before 3.32), so that any --top works.
LOOKUP_IDS = 999


class Searcher:
    """Answers queries over one snapshot of a database: the model and the postings that were
    committed together when it started."""

    def __init__(self, db, jieba):
        self.db = db
        self.jieba = jieba
        db.execute("BEGIN")
        self.bm25 = db.model()
        # Each run's weights by class. A model that was never trained cannot weight a query; it
        # has no runs either.
        self.weights = {run: unpack(DOUBLE, weights) for run, weights in db.run_weights()}

    def postings(self, token):
        """The ids of the documents that hold the token and its weights in them, as arrays; None
        when no document holds it."""
        ids, weights = [], []
        key = int(token_keys([token])[0][0])
        for run, tokens, ends, id_blob, class_blob in self.db.blocks_holding(token, key,
                                                                             between(token)):
            # SQLite found the token between separators, and no token holds one.
            position = tokens[1:-1].split(WORD_SEPARATOR).index(token)
            ends = unpack(CLASS, ends)
            start, end = int(ends[position - 1]) if position else 0, int(ends[position])
            ids.append(unpack(ID, id_blob[8 * start:8 * end]))
            weights.append(self.weights[run][unpack(CLASS, class_blob[4 * start:4 * end])])
        return (np.concatenate(ids), np.concatenate(weights)) if ids else None

    def scores(self, text):
        """The ids of the documents that share a token with the text, and their scores, as arrays:
        the dot product of the query's vector and the document's, summed in the order of the
        query's tokens, as a brute-force dot product sums it."""
        columns = []
        if self.weights:
            for token, query_weight in self.bm25.encode_query(words(self.jieba, text)).items():
                found = self.postings(token)
                if found:
                    columns.append((found[0], query_weight * found[1]))
        if len(columns) < 2:
            return columns[0] if columns else (np.empty(0, ID), np.empty(0))
        candidates, inverse = np.unique(np.concatenate([ids for ids, _ in columns]),
                                        return_inverse=True)
        scores = np.zeros(len(candidates))
        start = 0
        for ids, products in columns:
            # A document holds a token once, so one column adds to each score at most once.
            scores[inverse[start:start + len(ids)]] += products
            start += len(ids)
        return candidates, scores

    def search(self, text, top):
        """The top (score, id, text) triples of the documents that score above 0, best first, ties
        by ascending id."""
        ids, scores = self.scores(text)
        kept = scores > 0.0
        if np.count_nonzero(kept) > top:
            # The top-th largest score bounds what is sorted.
            kept &= scores >= np.partition(scores, len(scores) - top)[len(scores) - top]
        ids, scores = ids[kept], scores[kept]
        order = np.lexsort((ids, -scores))[:top]
        best = list(zip(scores[order].tolist(), ids[order].tolist()))
        texts = {}
        for start in range(0, len(best), LOOKUP_IDS):
            wanted = [doc_id for _, doc_id in best[start:start + LOOKUP_IDS]]
            texts.update(self.db.texts(wanted))
        return [(score, doc_id, texts[doc_id]) for score, doc_id in best]
