"""Benchmark worker for scikit-learn under the system's Python 3 (Debian's python3-sklearn): its
vectorizers on the BM25 token corpora.

scikit-learn computes something else (a vocabulary with document frequencies, and sparse matrices
instead of dicts): its figures are a reference point, not a like-for-like contender.
"""
import argparse

from sklearn.feature_extraction.text import CountVectorizer, TfidfVectorizer

import corpus
from worker import serve, timed


def identity(tokens):
    return tokens


class Vectorizers:
    """TfidfVectorizer.fit beside BM25.train, CountVectorizer.transform of documents beside
    encode_document and TfidfVectorizer.transform of queries beside encode_query."""

    def __init__(self, token_dir):
        self.token_dir = token_dir

    def load(self, name, kind, limit):
        self.workload = self.fitted = None
        self.workload = corpus.Workload(self.token_dir, name, kind,
                                        int(limit) if limit != "all" else None)
        return {"documents": len(self.workload.lines), "tokens": self.workload.tokens}

    def train(self, impl):
        """Fits a new TfidfVectorizer, which the transforms then use: seconds, tokens."""
        documents = self.workload.training()
        seconds, self.fitted = timed(TfidfVectorizer(analyzer=identity).fit, documents)
        return {"seconds": seconds, "tokens": sum(map(len, documents))}

    def encode_document(self, impl):
        counter = CountVectorizer(analyzer=identity, vocabulary=self._fitted().vocabulary_)
        documents = self.workload.documents()
        seconds, _ = timed(counter.transform, documents)
        return {"seconds": seconds, "tokens": sum(map(len, documents))}

    def encode_query(self, impl):
        queries = self.workload.queries()
        seconds, _ = timed(self._fitted().transform, queries)
        return {"seconds": seconds, "tokens": sum(map(len, queries))}

    def _fitted(self):
        if self.fitted is None:
            raise RuntimeError("train must run before the transforms, on the same corpus")
        return self.fitted


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--token-dir", required=True)
    args = parser.parse_args()
    vectorizers = Vectorizers(args.token_dir)
    serve({"load": vectorizers.load, "train": vectorizers.train,
           "encode_document": vectorizers.encode_document,
           "encode_query": vectorizers.encode_query})


if __name__ == "__main__":
    main()
