"""What the pipeline asks of the scheduler and of each worker before it starts. These functions
travel by value (cloudpickle.register_pickle_by_value), so that a worker without this package
answers why rather than failing to unpickle them."""
import importlib
import importlib.util


def has_bokeh():
    """Run on the scheduler: True iff it can serve the dashboard."""
    return importlib.util.find_spec("bokeh") is not None


def check_worker(dict_dir):
    """Run on a worker: None if it can import the tasks and segment with the dictionaries, else
    why it cannot."""
    try:
        importlib.import_module("pyvexle_jobs.pipeline.tasks")
        importlib.import_module("pyvexle_jobs.segmenter").process_jieba(dict_dir)
    except Exception as error:  # reported to the user, who must mend the worker
        return f"{type(error).__name__}: {error}"
    return None
