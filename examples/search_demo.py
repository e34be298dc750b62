"""Sparse-vector search over a Chinese novel: segment each line with Jieba, train BM25 on the
lines, then rank the lines for a few queries by the dot product of query and document vectors."""
import heapq
import time

import pyvexle
from pyvexle_jobs.segmenter import argument_parser, build_jieba, read_lines, words

QUERIES = ["方鸿渐回国", "克莱登大学的博士文凭", "结婚与爱情", "三闾大学的教授"]


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--top", type=int, default=3, help="lines to show per query")
    parser.add_argument("--query", action="append", help="query text (repeatable)")
    args = parser.parse_args()

    started = time.perf_counter()
    jieba = build_jieba(args.dict_dir)
    lines = read_lines(args.corpus)
    documents = [words(jieba, line) for line in lines]
    documents = [(line, doc) for line, doc in zip(lines, documents) if doc]

    bm25 = pyvexle.BM25()
    for _, doc in documents:
        bm25.train(doc)
    vectors = [bm25.encode_document(doc) for _, doc in documents]
    print(f"{len(documents)} documents, {sum(len(d) for _, d in documents)} tokens, "
          f"segmented, trained and encoded in {time.perf_counter() - started:.2f} s")

    for query in args.query or QUERIES:
        weights = bm25.encode_query(words(jieba, query))
        scores = ((sum(w * vector.get(t, 0.0) for t, w in weights.items()), i)
                  for i, vector in enumerate(vectors))
        print(f"\nquery {query!r} -> {' / '.join(weights)}")
        for score, i in heapq.nlargest(args.top, scores):
            if score <= 0.0:
                break
            line = documents[i][0]
            print(f"  {score:.4f}  line {i + 1}: {line[:48]}{'…' if len(line) > 48 else ''}")


if __name__ == "__main__":
    main()
