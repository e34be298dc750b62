"""Calls that the type stub must accept, with the result types it must give them: mypy checks this
file against the stub, and the tests run it and check the results against the same types."""
# mypy: disallow-any-expr
import os
from typing import Dict, List, NamedTuple

import pyvexle


class Results(NamedTuple):
    document_by_str: Dict[str, float]
    document_by_int: Dict[int, float]
    query_by_str: Dict[str, float]
    query_by_int: Dict[int, float]
    query_by_bytes: Dict[str, float]
    words: List[str]
    search_words: List[str]
    words_of_bytes: List[str]
    search_words_of_bytearray: List[str]


def calls(dict_dir: str, scratch: str) -> Results:
    bm25 = pyvexle.BM25()
    pyvexle.BM25(0.5)
    pyvexle.BM25(1, 2)
    pyvexle.BM25(b=0.5, k1=2.0)
    bm25.train(["北京", "大学", "北京"])
    bm25.train(("a", b"b", bytearray(b"c")))
    bm25.train([17, 42, True])
    bm25.train(range(3))
    model = os.path.join(scratch, "model.json")
    bm25.dump(model)
    bm25.dump(model.encode())
    bm25.dump(bytearray(model.encode()))
    with open(model, encoding="utf-8") as file:
        text = file.read()
    restored = pyvexle.BM25()
    restored.load(text)
    restored.load(text.encode())
    restored.load(bytearray(text.encode()))

    jieba = pyvexle.Jieba(os.path.join(dict_dir, "jieba.dict.utf8"),
                          os.path.join(dict_dir, "hmm_model.utf8"),
                          "",
                          idf_path=os.path.join(dict_dir, "idf.utf8"),
                          stop_word_path=os.path.join(dict_dir, "stop_words.utf8"))
    return Results(
        document_by_str=restored.encode_document(["北京", "a"]),
        document_by_int=restored.encode_document([42, -7]),
        query_by_str=restored.encode_query(("大学", "z")),
        query_by_int=restored.encode_query([17, 2]),
        query_by_bytes=restored.encode_query([b"b", bytearray(b"c")]),
        words=jieba.cut("我来到北京清华大学"),
        search_words=jieba.cut_for_search(sentence="清华大学"),
        words_of_bytes=jieba.cut("我来到北京清华大学".encode()),
        search_words_of_bytearray=jieba.cut_for_search(bytearray("清华大学".encode())),
    )
