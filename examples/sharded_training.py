"""Sharded training: each shard of a corpus is segmented and trained in a process of its own and
saved with dump; the saved statistics are merged into one model, which is also written to a file.
The example checks that the merged model encodes queries exactly as one model trained on the whole
corpus in one process."""
import math
import multiprocessing
import os
import sys
import tempfile

import pyvexle
from pyvexle_jobs.model_file import merge_models
from pyvexle_jobs.segmenter import argument_parser, build_jieba, read_lines, words


def train_shard(dict_dir, lines, model_path):
    """Trains a model on the lines, one document each, and saves it to model_path."""
    jieba = build_jieba(dict_dir)
    bm25 = pyvexle.BM25()
    for line in lines:
        tokens = words(jieba, line)
        if tokens:
            bm25.train(tokens)
    bm25.dump(model_path)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--shards", type=int, default=os.cpu_count(), help="processes to train in")
    parser.add_argument("--model", help="where to write the merged model (default: a temporary "
                        "directory, removed at the end)")
    args = parser.parse_args()

    lines = read_lines(args.corpus)
    shards = [lines[i::args.shards] for i in range(args.shards)]
    with tempfile.TemporaryDirectory() as scratch:
        shard_paths = [os.path.join(scratch, f"shard-{i}.json") for i in range(args.shards)]
        with multiprocessing.Pool(args.shards) as pool:
            pool.starmap(train_shard, [(args.dict_dir, shard, path)
                                       for shard, path in zip(shards, shard_paths)])
        merged_path = args.model or os.path.join(scratch, "merged.json")
        merged = merge_models(shard_paths, merged_path)

    jieba = build_jieba(args.dict_dir)
    documents = [d for d in (words(jieba, line) for line in lines) if d]
    whole = pyvexle.BM25()
    for document in documents:
        whole.train(document)

    same = all(merged.encode_query(d) == whole.encode_query(d) for d in documents)
    # The model file keeps six decimals of the average length, which only document weights use.
    close = all(math.isclose(weight, merged_weight, rel_tol=1e-6)
                for d in documents
                for weight, merged_weight in zip(whole.encode_document(d).values(),
                                                 merged.encode_document(d).values()))
    print(f"{len(documents)} documents trained in {args.shards} processes and merged: "
          f"query weights {'equal' if same else 'DIFFER from'} those of one model, "
          f"document weights {'within 1e-6 of' if close else 'NOT CLOSE to'} them")
    if not (same and close):
        sys.exit(1)


if __name__ == "__main__":
    main()
