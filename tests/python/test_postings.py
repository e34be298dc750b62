"""The posting format's pure functions on small inputs: the grouping of equal tokens (also where
distinct tokens share a key), runs merged against one run of all their documents, and the weights
of the classes against the encoder's own."""
from collections import Counter

import numpy as np
import pytest

import pyvexle
from pyvexle_jobs.search import postings

DOCUMENTS = [(1, ["北京", "大学", "北京"]), (2, ["大学"]), (4, ["京北", "北京", "a", "b", "ab"]),
             (5, ["ba", "a", "a", "a"]), (9, ["北京", "大学", "京北", "大学", "北京", "北京"])]


def check_keyed(tokens):
    distinct, keys, order, numbers = postings.keyed(tokens)
    assert sorted(distinct) == sorted(set(tokens))
    # In the order of the keys, then of the text; each key that of its token.
    assert [(int(k), t) for k, t in zip(keys, distinct)] == sorted(zip(map(int, keys), distinct))
    assert keys.tolist() == [int(postings.token_keys([t])[0][0]) for t in distinct]
    # The order groups each token's places, ascending within the group.
    assert [tokens[i] for i in order] == [distinct[n] for n in numbers]
    assert numbers.tolist() == sorted(numbers.tolist())
    for n in set(numbers.tolist()):
        places = order[numbers == n].tolist()
        assert places == sorted(places)
    return distinct, keys


def test_keyed_groups_equal_tokens():
    tokens = [t for _, words in DOCUMENTS for t in words]
    distinct, keys = check_keyed(tokens)
    assert len(set(keys.tolist())) == len(distinct)


def test_keyed_tells_apart_tokens_that_share_a_key(monkeypatch):
    # With base 1 a key is the sum of the code points: anagrams share it.
    monkeypatch.setattr(postings, "KEY_BASE", 1)
    tokens = ["ab", "ba", "北京", "京北", "ab", "c", "ba", "京北"]
    distinct, keys = check_keyed(tokens)
    assert len(set(keys.tolist())) < len(distinct) == 5


def run_rows(run):
    """The run's postings as (token, id, occurrences, length), in stored order."""
    frequencies = postings.unpack(postings.CLASS, run.frequencies)
    lengths = postings.unpack(postings.CLASS, run.lengths)
    rows = []
    for _, _, tokens, ends, ids, classes in run.blocks:
        start = 0
        for token, end in zip(tokens[1:-1].split(postings.WORD_SEPARATOR),
                              postings.unpack(postings.CLASS, ends)):
            for i in range(start, end):
                c = postings.unpack(postings.CLASS, classes)[i]
                rows.append((token, int(postings.unpack(postings.ID, ids)[i]),
                             int(frequencies[c]), int(lengths[c])))
            start = end
    return rows


def test_a_run_holds_a_posting_per_token_and_document():
    run = postings.inverted(DOCUMENTS)
    expected = sorted((token, doc_id, count, len(words)) for doc_id, words in DOCUMENTS
                      for token, count in Counter(words).items())
    rows = run_rows(run)
    assert sorted(rows) == expected and run.postings == len(expected)
    # Blocks stand in the order of their last keys, each block's tokens too.
    lasts = [(key, token) for key, token, *_ in run.blocks]
    assert lasts == sorted(lasts)


@pytest.mark.parametrize("split", [1, 3, 4], ids=["first-alone", "middle", "last-alone"])
def test_merged_runs_are_the_run_of_all_their_documents(monkeypatch, split):
    # Blocks of two tokens, so that the runs span several blocks.
    monkeypatch.setattr(postings, "BLOCK_TOKENS", 2)
    parts = [postings.inverted(DOCUMENTS[:split]), postings.inverted(DOCUMENTS[split:])]
    merged = postings.merged([(r.frequencies, r.lengths, [b[2:] for b in r.blocks])
                              for r in parts])
    whole = postings.inverted(DOCUMENTS)
    assert (merged.postings, merged.frequencies, merged.lengths, merged.blocks) == \
        (whole.postings, whole.frequencies, whole.lengths, whole.blocks)


@pytest.mark.parametrize("b, k1", [(0.75, 1.2), (1.0, 0.0), (0.0, 3.0)])
def test_class_weights_are_the_encoders_weights(b, k1):
    bm25 = pyvexle.BM25(b, k1)
    for _, words in DOCUMENTS:
        bm25.train(words)
    run = postings.inverted(DOCUMENTS)
    frequencies = postings.unpack(postings.CLASS, run.frequencies)
    lengths = postings.unpack(postings.CLASS, run.lengths)
    weights = postings.class_weights(bm25, frequencies, lengths)
    by_class = dict(zip(zip(frequencies.tolist(), lengths.tolist()), weights.tolist()))
    for _, words in DOCUMENTS:
        for token, weight in bm25.encode_document(words).items():
            assert by_class[Counter(words)[token], len(words)] == weight
    [packed] = postings.runs_weights(bm25, [(run.frequencies, run.lengths)])
    assert np.array_equal(postings.unpack(postings.DOUBLE, packed), weights)
