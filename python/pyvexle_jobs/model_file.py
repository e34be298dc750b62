"""The model file in Python, in one place: the text that BM25.dump writes, read as statistics and
written back from them, their exact merge for models trained apart, and a model that weighs
documents as a file's text does without loading its token counts.

A model file keeps the document count and the average document length to six decimals, not the
total length; the total is rebuilt as the nearest integer to count × average, which is exact for a
model of fewer than a million documents (the rounded average is off by at most 5e-7 per document).
"""
import json
import os
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Iterable, List

import pyvexle

# Counts are held in signed 32 bits: training refuses to go past this, and so does a merge.
MAX_COUNT = 2**31 - 1

# The escapes that dump writes in token names (the escape set of csrc/json/json.h); every other
# byte of a token is written raw.
NAME_ESCAPES = str.maketrans({'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n",
                              "\f": "\\f", "\r": "\\r"})


@dataclass
class Statistics:
    """What a model file holds, with the total length in place of the average. Tokens are the
    bytes of the file decoded as UTF-8 with surrogateescape, so that any bytes survive."""
    b: float
    k1: float
    documents: int = 0
    length: int = 0
    counts: Dict[str, int] = field(default_factory=dict)

    def is_empty(self):
        return self.documents == 0 and not self.counts


def model_bytes(bm25):
    """The bytes of the model file that bm25.dump writes."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "model.json")
        bm25.dump(path)
        return Path(path).read_bytes()


def load_model(text):
    """The BM25 of a model file's text (str or bytes)."""
    bm25 = pyvexle.BM25()
    bm25.load(text)
    return bm25


def read_statistics(text):
    """The statistics of a model file's content (bytes, as dump wrote them)."""
    # strict=False: dump writes control characters other than \b\t\n\f\r raw, which strict JSON
    # forbids.
    model = json.loads(text.decode("utf-8", "surrogateescape"), strict=False)
    documents = model["_doc_count"]
    return Statistics(b=model["_b"], k1=model["_k1"], documents=documents,
                      length=round(documents * model["_doc_length_average"]),
                      counts=model["_doc_token_frequency"])


def merge(statistics: Iterable[Statistics]) -> Statistics:
    """The statistics of all the documents of the given ones: counts, documents and lengths summed
    exactly. Empty statistics (never trained) are skipped; all others must share b and k1."""
    given: List[Statistics] = list(statistics)
    if not given:
        raise ValueError("nothing to merge")
    parts = [s for s in given if not s.is_empty()] or given[:1]
    first = parts[0]
    for other in parts[1:]:
        if (other.b, other.k1) != (first.b, first.k1):
            raise ValueError(f"cannot merge models trained with different b or k1: b={first.b} "
                             f"k1={first.k1} and b={other.b} k1={other.k1}")
    merged = Statistics(first.b, first.k1, counts=dict(first.counts))
    for other in parts[1:]:
        for token, count in other.counts.items():
            merged.counts[token] = merged.counts.get(token, 0) + count
    merged.documents = sum(s.documents for s in parts)
    merged.length = sum(s.length for s in parts)
    if merged.documents > MAX_COUNT or any(c > MAX_COUNT for c in merged.counts.values()):
        raise ValueError(f"the merged counts exceed what a model holds ({MAX_COUNT})")
    return merged


def build_model(statistics: Statistics):
    """A BM25 that holds exactly the given statistics."""
    s = statistics
    # The average as training computes it, in full precision; dump writes it to six decimals.
    average = float(s.length) / float(s.documents) if s.documents else 0.0
    members = ",".join(f'"{token.translate(NAME_ESCAPES)}":{count}'
                       for token, count in s.counts.items())
    # repr writes every float with a decimal point or an exponent, as load requires of them.
    text = (f'{{"_b":{s.b!r},"_k1":{s.k1!r},"_doc_count":{s.documents},'
            f'"_doc_length_average":{average!r},"_doc_token_frequency":{{{members}}}}}')
    return load_model(text.encode("utf-8", "surrogateescape"))


def merge_models(model_paths, merged_path):
    """Writes the model of all the documents of the saved models to merged_path and returns it."""
    merged = build_model(merge(read_statistics(Path(p).read_bytes()) for p in model_paths))
    merged.dump(str(merged_path))
    return merged


def weighing_model(text):
    """A model that weights documents exactly as the model file's text (bytes) does, loaded
    without its token frequencies: a document's weights depend on b, k1 and the average length
    only, and the whole text of a large corpus takes a noticeable time to load. The text is
    BM25.dump's, whose members stand in a fixed order with the frequencies between the numbers."""
    frequencies, k1 = text.find(b'"_doc_token_frequency"'), text.rfind(b'"_k1"')
    if not 0 <= frequencies < k1:
        raise RuntimeError("the stored model is not the text of a BM25 model file")
    return load_model((text[:frequencies] + b'"_doc_token_frequency" : {},\n  ' +
                       text[k1:]).decode("utf-8"))
