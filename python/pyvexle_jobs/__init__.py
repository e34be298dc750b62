"""The jobs that run pyvexle on a corpus: pyvexle-search (pyvexle_jobs.search), a BM25 index in
SQLite, and pyvexle-dask (pyvexle_jobs.pipeline), segmenting, training and encoding on Dask. The
modules beside them serve both: segmenter (the Jieba of a dictionary directory and the words of a
text), model_file (the statistics of a model file and their exact merge) and extras (the one line
that names a missing extra)."""
