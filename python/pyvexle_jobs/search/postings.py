"""The posting format of a search database: pure functions over numpy arrays that turn documents'
words into a Run of packed postings, merge runs, and weigh the classes of a run's weights.

A document's weight for a token depends only on how often the token occurs in it and on its length,
given the model: so a posting stores the document's id and the class (occurrences, length) of its
weight, and each run of postings stores the weight of each of its classes, which
BM25.encode_document computes."""
import itertools
import operator
from collections import defaultdict

import numpy as np

# Words are stored joined by a line feed, which no document holds; so are a block's tokens.
WORD_SEPARATOR = "\n"
# A block of postings ends after this many tokens, or after the token that brings it to this many
# postings: a query reads one block per token and run, and each row costs an insert.
BLOCK_TOKENS = 64
BLOCK_POSTINGS = 1024
# A token's key is a polynomial hash of its code points modulo 2**64, with this (odd) base.
KEY_BASE = 0x100000001B3


# Packed arrays are little-endian on disk: document ids 64-bit signed, classes and ends 32-bit
# unsigned, weights doubles.
ID, CLASS, DOUBLE = np.dtype("<i8"), np.dtype("<u4"), np.dtype("<f8")


def pack(dtype, values):
    return np.asarray(values, dtype).tobytes()


def unpack(dtype, data):
    return np.frombuffer(data, dtype)


def stored_words(words_text):
    return words_text.split(WORD_SEPARATOR) if words_text else []



class Run:
    """The postings of a batch of documents, in blocks of consecutive tokens in the order of their
    keys (then of their text): each block is (key and text of its last token, its tokens joined,
    where each token's postings end, the ids of the documents, the classes of their weights); a
    class c is the pair (frequencies[c], lengths[c]), the token's occurrences in the document and
    its length."""

    def __init__(self, postings, frequencies, lengths, blocks):
        self.postings = postings
        self.frequencies = frequencies
        self.lengths = lengths
        self.blocks = blocks


# Inverting works on whole arrays (numpy) and in the interpreter's C loops (map), never in bytecode
# per word or per posting. Words are told apart by their keys, which numpy computes for a whole
# batch at once; tokens whose keys are equal are compared character by character, so that two
# tokens that share a key (it takes words of thousands of characters made for it) are told apart
# by a dict instead.

def powers(base, count):
    """base**i modulo 2**64 for i below count, as unsigned 64-bit integers."""
    table = np.empty(count, np.uint64)
    table[:1] = 1
    np.cumprod(np.full(count - 1, base, np.uint64), out=table[1:])
    return table


def token_keys(tokens):
    """The key of each of the tokens (a list, none of them empty) as signed 64-bit integers, SQLite's
    integers, and the tokens' code points with where each token starts and its length."""
    points = np.frombuffer(WORD_SEPARATOR.join(tokens).encode("utf-32-le"), np.dtype("<u4"))
    ends = np.append(np.flatnonzero(points == ord(WORD_SEPARATOR)), len(points))
    starts = np.append(0, ends[:-1] + 1)
    # The sum of (point + 1) * base**i over a token's points, from the sums of every prefix: the
    # sum over its span, divided by base**start, as base is invertible modulo 2**64.
    prefix = np.zeros(len(points) + 1, np.uint64)
    np.cumsum((points + np.uint64(1)) * powers(KEY_BASE, len(points)), out=prefix[1:])
    inverse = powers(pow(KEY_BASE, -1, 1 << 64), len(points))
    keys = (prefix[ends] - prefix[starts]) * inverse[starts]
    return keys.view(np.int64), points, starts, ends - starts


def same_tokens(points, starts, lengths, a, b):
    """Whether token a[i] equals token b[i] for every i."""
    differ = a != b
    a, b = a[differ], b[differ]
    size = lengths[a]
    if not np.array_equal(size, lengths[b]):
        return False
    offsets = np.arange(int(size.sum())) - np.repeat(np.cumsum(size) - size, size)
    return np.array_equal(points[np.repeat(starts[a], size) + offsets],
                          points[np.repeat(starts[b], size) + offsets])


def keyed(tokens):
    """The distinct tokens of a list in the order of their keys (then of their text), their keys,
    and the order that sorts the list's tokens stably by the distinct token they are, with the
    number of that token (its place among the distinct ones) for each place of that order."""
    keys, points, starts, lengths = token_keys(tokens)
    order = np.argsort(keys, kind="stable")
    sorted_keys = keys[order]
    first = np.empty(len(order), bool)
    first[:1] = True
    np.not_equal(sorted_keys[1:], sorted_keys[:-1], out=first[1:])
    numbers = np.cumsum(first) - 1
    leaders = order[first]
    if not same_tokens(points, starts, lengths, order, leaders[numbers]):
        return keyed_by_dict(tokens, keys)
    return list(map(tokens.__getitem__, leaders.tolist())), sorted_keys[first], order, numbers


def keyed_by_dict(tokens, keys):
    """keyed's result where two distinct tokens share a key: a dict tells the tokens apart."""
    index = {}
    # setdefault numbers a new token with the size of the dict before it is added.
    codes = np.fromiter(map(index.setdefault, tokens, map(len, itertools.repeat(index))),
                        np.int64, len(tokens))
    distinct = list(index)
    distinct_keys = keys[np.unique(codes, return_index=True)[1]]
    listed_keys = distinct_keys.tolist()
    ranked = sorted(range(len(distinct)), key=lambda c: (listed_keys[c], distinct[c]))
    rank = np.empty(len(distinct), np.int64)
    rank[ranked] = np.arange(len(distinct))
    numbers = rank[codes]
    order = np.argsort(numbers, kind="stable")
    return [distinct[c] for c in ranked], distinct_keys[ranked], order, numbers[order]


def inverted(documents):
    """The Run of the (id, words) documents, ids ascending, words not empty."""
    ids = np.fromiter(map(operator.itemgetter(0), documents), np.int64, len(documents))
    lists = list(map(operator.itemgetter(1), documents))
    lengths = np.fromiter(map(len, lists), np.int64, len(lists))
    distinct, keys, order, numbers = keyed(list(itertools.chain.from_iterable(lists)))
    # The words, sorted by token and, as they follow their documents, by document: a posting for
    # each run of one token in one document, with the token's occurrences in it.
    document = np.repeat(np.arange(len(documents)), lengths)[order]
    starts = np.empty(len(order), bool)
    starts[:1] = True
    starts[1:] = (numbers[1:] != numbers[:-1]) | (document[1:] != document[:-1])
    starts = np.flatnonzero(starts)
    occurrences = np.diff(np.append(starts, len(order)))
    document = document[starts]
    return run_of(distinct, keys, numbers[starts], ids[document], occurrences, lengths[document])


def merged(parts):
    """One Run of the postings of runs, each given as (frequencies, lengths, blocks), in the order
    of their documents."""
    tokens, token_of, ids, occurrences, lengths = [], [], [], [], []
    for frequencies, doc_lengths, blocks in parts:
        frequencies, doc_lengths = unpack(CLASS, frequencies), unpack(CLASS, doc_lengths)
        for block_tokens, ends, id_blob, class_blob in blocks:
            block_tokens = block_tokens[1:-1].split(WORD_SEPARATOR)
            token_of.append(np.repeat(np.arange(len(tokens), len(tokens) + len(block_tokens)),
                                      np.diff(unpack(CLASS, ends), prepend=0)))
            tokens += block_tokens
            ids.append(unpack(ID, id_blob))
            classes = unpack(CLASS, class_blob)
            occurrences.append(frequencies[classes])
            lengths.append(doc_lengths[classes])
    distinct, keys, order, numbers = keyed(tokens)
    number = np.empty(len(tokens), np.int64)
    number[order] = numbers
    token_of = number[np.concatenate(token_of)]
    # The parts' documents follow each other, so a stable sort by token keeps the ids ascending.
    order = np.argsort(token_of, kind="stable")
    return run_of(distinct, keys, token_of[order], np.concatenate(ids)[order],
                  np.concatenate(occurrences)[order], np.concatenate(lengths)[order])


def run_of(distinct, keys, token_of, ids, occurrences, lengths):
    """The Run of postings sorted by token and then id: distinct[token_of[p]], whose key is
    keys[token_of[p]], is the token of posting p, ids[p] its document, occurrences[p] the token's
    occurrences in it and lengths[p] its length."""
    classes, numbers = np.unique((occurrences.astype(np.int64) << 32) | lengths,
                                 return_inverse=True)
    ends = np.cumsum(np.bincount(token_of, minlength=len(distinct)))
    # All postings are packed at once and cut per block: most blocks hold rare tokens, so the work
    # per block must stay small.
    id_bytes, class_bytes = pack(ID, ids), pack(CLASS, numbers)
    blocks = []
    for start, end in block_bounds(ends):
        first, last = int(ends[start - 1]) if start else 0, int(ends[end - 1])
        blocks.append((int(keys[end - 1]), distinct[end - 1],
                       between(WORD_SEPARATOR.join(distinct[start:end])),
                       pack(CLASS, ends[start:end] - first),
                       id_bytes[8 * first:8 * last], class_bytes[4 * first:4 * last]))
    return Run(len(ids), pack(CLASS, classes >> 32), pack(CLASS, classes & 0xFFFFFFFF), blocks)


def between(text):
    """The text between separators: as a block stores its tokens, and as a token is looked for."""
    return f"{WORD_SEPARATOR}{text}{WORD_SEPARATOR}"


def block_bounds(ends):
    """(start, end) of each block of tokens whose postings end at these offsets, which ascend: a
    block ends after BLOCK_TOKENS tokens, or after the token that brings it to BLOCK_POSTINGS
    postings."""
    start, first = 0, 0
    while start < len(ends):
        end = min(start + BLOCK_TOKENS, len(ends),
                  int(np.searchsorted(ends, first + BLOCK_POSTINGS)) + 1)
        yield start, end
        start, first = end, int(ends[end - 1])


def class_weights(bm25, frequencies, lengths):
    """The weight of each class, as an array: what bm25.encode_document gives a token that occurs
    frequencies[c] times in a document of lengths[c] tokens. The encoder computes each one, so that
    they are its weights to the bit: a document of integer tokens is made for the classes of each
    length, each class a token repeated as often as it occurs, and the rest of the length in
    distinct tokens of their own."""
    frequencies, lengths = frequencies.tolist(), lengths.tolist()
    weights = np.zeros(len(frequencies))
    of_length = defaultdict(list)
    for number, length in enumerate(lengths):
        of_length[length].append(number)

    def weigh(numbers, length):
        tokens = list(itertools.chain.from_iterable(
            map(itertools.repeat, numbers, map(frequencies.__getitem__, numbers))))
        tokens += range(-1, len(tokens) - length - 1, -1)
        vector = bm25.encode_document(tokens)
        weights[numbers] = list(map(vector.__getitem__, numbers))

    for length, numbers in of_length.items():
        # A document holds the classes whose occurrences fit into its length.
        together, used = [], 0
        for number in numbers:
            if used + frequencies[number] > length:
                weigh(together, length)
                together, used = [], 0
            together.append(number)
            used += frequencies[number]
        weigh(together, length)
    return weights


def runs_weights(bm25, runs):
    """The packed weights of the classes of runs, each given as (frequencies, lengths): runs share
    most of their classes, so each distinct class is weighed once."""
    keys = [(unpack(CLASS, f).astype(np.int64) << 32) | unpack(CLASS, n) for f, n in runs]
    if not keys:
        return []
    distinct, inverse = np.unique(np.concatenate(keys), return_inverse=True)
    weights = class_weights(bm25, distinct >> 32, distinct & 0xFFFFFFFF)[inverse]
    bounds = np.cumsum([0] + list(map(len, keys)))
    return [pack(DOUBLE, weights[a:b]) for a, b in zip(bounds[:-1], bounds[1:])]

