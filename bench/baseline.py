"""A second build of the module, loaded beside the one under test, for rows
whose peer is an earlier commit of our own (the cost of a check added
since). TAVEX_BASELINE_MODULE names its _integrators*.so; without it those
rows are skipped."""
import importlib.machinery
import importlib.util
import os

ENV = "TAVEX_BASELINE_MODULE"


def load_baseline():
    """The baseline module, or None when TAVEX_BASELINE_MODULE is unset."""
    path = os.environ.get(ENV)
    if not path:
        return None
    # NOTE: a package name of its own: the initialiser's name fixes only the
    # last component, and the two builds keep separate process-wide state.
    name = "tavex_baseline._integrators"
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module

