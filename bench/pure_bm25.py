"""A pure-Python BM25 encoder with the native module's formulas, statistics and key order, written
for speed: the counting runs in collections.Counter's C loop and each dict is built in one pass."""
import math
from collections import Counter


class PureBM25:
    """Tokens are lists of str or of int; an int token is counted under its decimal text."""

    def __init__(self, b=0.75, k1=1.2):
        self.b = b
        self.k1 = k1
        self.doc_count = 0
        self.length_sum = 0
        self.average = 0.0
        self.frequency = Counter()

    def train(self, tokens):
        if not tokens:
            raise RuntimeError("trainning tokens_vec should not be empty")
        length = len(tokens)
        self.frequency.update(map(str, tokens) if type(tokens[0]) is int else tokens)
        self.doc_count += 1
        self.length_sum += length
        self.average = self.length_sum / self.doc_count

    def _check_initialized(self):
        if self.doc_count == 0 or abs(self.average) < 1e-9:
            raise RuntimeError("BM25 has not been initialized")

    # sorted() puts str keys in code point order, which is the order of their UTF-8 bytes.
    def encode_document(self, tokens):
        if not tokens:
            return {}
        self._check_initialized()
        big_k = (len(tokens) / self.average * self.b + (1.0 - self.b)) * self.k1
        return {t: c / (big_k + c) for t, c in sorted(Counter(tokens).items())}

    # A repeated token gets the same idf again, so each distinct token is weighted once.
    def encode_query(self, tokens):
        if not tokens:
            return {}
        self._check_initialized()
        documents = float(self.doc_count + 1)
        count = self.frequency.get
        distinct = sorted(set(tokens))
        keys = map(str, distinct) if type(distinct[0]) is int else distinct
        weights = [math.log(documents / (count(key, 1) + 0.5)) for key in keys]
        total = sum(weights)  # left to right in key order: Python 3.9's sum() does not compensate
        return {t: w / total for t, w in zip(distinct, weights)}
