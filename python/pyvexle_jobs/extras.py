"""The one line that a command whose extra is not installed ends with."""
import importlib
import sys

# The top-level modules that each extra installs, which its command imports.
EXTRA_MODULES = {"search": ("numpy",),
                 "dask": ("dask", "distributed", "cloudpickle", "fsspec", "pyarrow")}


def exit_if_extra_missing(error, command, extra):
    """Ends the process with the line that names the extra, if the module that error did not find
    is one that the extra installs; otherwise the error goes on."""
    missing = (error.name or "").split(".")[0]
    if missing not in EXTRA_MODULES[extra]:
        raise error
    sys.exit(f'error: {command} needs {missing}, which is not installed: '
             f'pip install "pyvexle[{extra}]"')


def run_command(command, extra, cli_module, argv, prog):
    """Runs main(argv, prog) of the command's module cli_module, which imports the extra's
    packages; one line names the extra to install when one of them is missing."""
    try:
        cli = importlib.import_module(cli_module)
    except ModuleNotFoundError as error:
        exit_if_extra_missing(error, command, extra)
    cli.main(argv, prog)
