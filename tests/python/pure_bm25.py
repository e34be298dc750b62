"""A pure-Python BM25 encoder with the native module's formulas, statistics and key order: the
tests' oracle, and the benchmark's peer.

Written for speed: the counting runs in collections.Counter's C loop and each dict is built in one
pass. Exact to the last bit: the same double operations in the same order, and where Python raises
on a division by zero or the logarithm of a number that is not positive, the IEEE result that the
native module returns. Runs under any Python 3 (the tests run it under 3.9, the system's python3
may be newer; sum() of floats compensates from 3.12 on, so it is not used for the weights).
"""
import math
from collections import Counter
from functools import reduce
from operator import add

EMPTY = "trainning tokens_vec should not be empty"
UNINITIALIZED = "BM25 has not been initialized"


def _divide(numerator, denominator):
    """numerator / denominator in IEEE double arithmetic, also when the denominator is zero."""
    if denominator:
        return numerator / denominator
    if numerator == 0 or numerator != numerator:
        return math.nan
    return math.copysign(math.inf, numerator) * math.copysign(1.0, denominator)


def _log(value):
    """math.log, with the IEEE results for zero (-inf) and negative numbers (NaN)."""
    if value > 0 or value != value:
        return math.log(value)
    return -math.inf if value == 0 else math.nan


def _keys(tokens):
    """The statistics keys of a token list: an int token (bool included) as its decimal text."""
    return map(int.__repr__, tokens) if isinstance(tokens[0], int) else tokens


class PureBM25:
    """Tokens are lists of one kind: str, or int; an int token is counted under its decimal text.
    The members are the native encoder's, named as in its model file: a test sets loaded statistics
    by those names."""

    def __init__(self, b=0.75, k1=1.2):
        self._b = b
        self._k1 = k1
        self._doc_count = 0
        self._doc_length_sum = 0
        self._doc_length_average = 0.0
        self._doc_token_frequency = Counter()

    def train(self, tokens):
        if not tokens:
            raise RuntimeError(EMPTY)
        self._doc_token_frequency.update(_keys(tokens))
        self._doc_count += 1
        self._doc_length_sum += len(tokens)
        self._doc_length_average = self._doc_length_sum / self._doc_count

    def _check_initialized(self):
        if self._doc_count == 0 or abs(self._doc_length_average) < 1e-9:
            raise RuntimeError(UNINITIALIZED)

    # sorted() puts str keys in code point order, which is the order of their UTF-8 bytes, and int
    # keys in numeric order.
    def encode_document(self, tokens):
        if not tokens:
            return {}
        self._check_initialized()
        big_k = (len(tokens) / self._doc_length_average * self._b + (1.0 - self._b)) * self._k1
        counts = sorted(Counter(tokens).items())
        # K + tf(t) is zero only where K is a negative whole number.
        if big_k <= -1.0 and big_k.is_integer():
            return {t: _divide(c, big_k + c) for t, c in counts}
        return {t: c / (big_k + c) for t, c in counts}

    # A repeated token gets the same idf again, so each distinct token is weighted once.
    def encode_query(self, tokens):
        if not tokens:
            return {}
        self._check_initialized()
        documents = float(self._doc_count + 1)
        count = self._doc_token_frequency.get
        distinct = sorted(set(tokens))
        try:
            weights = [math.log(documents / (count(key, 1) + 0.5)) for key in _keys(distinct)]
        except ValueError:  # statistics of a model file that no training produces
            weights = [_log(documents / (count(key, 1) + 0.5)) for key in _keys(distinct)]
        total = reduce(add, weights, 0.0)  # left to right in key order
        if not total:
            return {t: _divide(w, total) for t, w in zip(distinct, weights)}
        return {t: w / total for t, w in zip(distinct, weights)}
