"""Parallel segmentation: a pool of threads shares one Jieba. The segmenter releases the interpreter
lock while it cuts, so the threads segment at the same time; the example checks that they find the
same words as one thread and prints both times."""
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from pyvexle_jobs.segmenter import argument_parser, build_jieba, read_lines


def segment_all(jieba, lines, threads, batch=64):
    """The words of every line, in line order, cut by a pool of threads in batches of lines (one
    task per line would cost more in scheduling than the cutting saves)."""
    batches = [lines[i:i + batch] for i in range(0, len(lines), batch)]
    with ThreadPoolExecutor(max_workers=threads) as pool:
        done = pool.map(lambda part: [jieba.cut(line) for line in part], batches)
        return [words for part in done for words in part]


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="threads in the pool")
    parser.add_argument("--passes", type=int, default=1, help="times to segment the whole text")
    args = parser.parse_args()

    jieba = build_jieba(args.dict_dir)  # one segmenter, shared by every thread
    lines = read_lines(args.corpus) * args.passes

    times = {}
    results = {}
    for threads in sorted({1, args.threads}):
        started = time.perf_counter()
        results[threads] = segment_all(jieba, lines, threads)
        times[threads] = time.perf_counter() - started
    words = sum(len(w) for w in results[1])
    print(f"{len(lines)} lines, {words} words: 1 thread {times[1]:.3f} s, {args.threads} threads "
          f"{times[args.threads]:.3f} s ({times[1] / times[args.threads]:.2f}x)")
    if results[args.threads] != results[1]:
        sys.exit("the threads found other words than one thread")
    print("same words with one thread and with the pool")


if __name__ == "__main__":
    main()
