"""A plain-Python model of the encoder's formulas, used as an oracle for the native one."""
import math
from collections import Counter


def _key(token):
    return str(token) if isinstance(token, int) else token


def _ordered(weights):
    """The dict in the native key order: UTF-8 bytes for str keys, numeric for int keys."""
    order = sorted(weights, key=lambda k: k if isinstance(k, int) else k.encode("utf-8"))
    return {k: weights[k] for k in order}


class ReferenceBM25:
    def __init__(self, b=0.75, k1=1.2):
        self.b, self.k1 = b, k1
        self.doc_count, self.length_sum, self.average = 0, 0, 0.0
        self.frequency = Counter()

    def train(self, tokens):
        for token, count in Counter(tokens).items():
            self.frequency[_key(token)] += count
        self.doc_count += 1
        self.length_sum += len(tokens)
        self.average = float(self.length_sum) / float(self.doc_count)

    def idf(self, key):
        n = float(self.doc_count + 1)
        count = self.frequency.get(key)
        return math.log(n / 1.5) if count is None else math.log(n / (float(count) + 0.5))

    def encode_document(self, tokens):
        length = float(len(tokens))
        big_k = ((length / self.average) * self.b + (1.0 - self.b)) * self.k1
        return _ordered({t: c / (big_k + c) for t, c in Counter(tokens).items()})

    def encode_query(self, tokens):
        weights = {}
        for token in tokens:
            if token not in weights or abs(weights[token]) < 1e-9:
                weights[token] = self.idf(_key(token))
        weights = _ordered(weights)
        total = 0.0
        for weight in weights.values():
            total += weight
        return {t: w / total for t, w in weights.items()}
