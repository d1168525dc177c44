"""numpy arrays as sequence arguments and as the values that right-hand
sides return. The reference is the item-by-item reader: the same array
behind a wrapper that hides the array interface (values and errors must
agree), and the array's own tolist()."""
import math

import numpy as np
import pytest


class Items:
    """The array's items, its length and its iteration, nothing else."""

    def __init__(self, array):
        self.array = array

    def __len__(self):
        return len(self.array)

    def __getitem__(self, i):
        return self.array[i]

    def __iter__(self):
        return iter(self.array)


def outcome(read, value):
    """What a reader gives: its result as text (so -0.0 and NaN compare
    exactly), or its exception's class and text."""
    try:
        return "ok", repr(read(value))
    except Exception as exc:  # noqa: BLE001 - the exception is the outcome
        return type(exc), str(exc)


def read_floats(m, values):
    """A float sequence as the module read it: the state a one-step entry
    point hands its right-hand side first."""
    seen = []

    def f(t, y):
        seen.append(y)
        return [0.0] * len(y)

    m.rk_step(m.RkMethod.PD45, 0.0, values, 1.0, 1.0, f)
    return seen[0]


def read_returned(m, values):
    """Floats a right-hand side returns: one step from the origin with that
    constant derivative."""
    step = m.rk_step(m.RkMethod.PD45, 0.0, [0.0] * 8, 1.0, 1.0, lambda t, y: values)
    return step.y_new


def read_rows(m, values):
    """Rows of floats: the offspring of a variation that neither crosses
    nor mutates, which are the parents (two genes each) as read."""
    n = len(values)
    pair, gene, child = [0.5] * (n // 2), [0.5] * (2 * (n // 2)), [0.5] * (2 * n)
    return m.nsga2_variation_py(values, [0.0, 0.0], [4.0, 4.0], 0.0, 20.0, 0.0, 20.0, pair, gene,
                                gene, gene, child, child)


def read_signed(m, values):
    """Signed integers: the order environmental selection keeps."""
    return m.nsga2_environmental_selection_py(values, [0.0] * len(values), len(values))


def read_unsigned(m, values):
    """Unsigned integers: tournament winners among 8 individuals."""
    return m.nsga2_tournament_selection_py([3, 1, 4, 1, 5, 9, 2, 6], [0.5] * 8, values)


FLOATS = [1.5, -2.25, 0.1, -0.0, 5e-324, 1e300, -7.0, 2.0**-1022]
SIGNED = [5, -3, 2**63 - 1, 0, -(2**63), 7, 1, 2]
DRAWS = [0, 7, 3, 2, 5, 5]
ROWS = [[1.0, 2.0], [0.5, 3.0], [2.0, 1.0], [0.25, 0.75]]


def misaligned(values, dtype):
    """The values in memory one byte past an 8-byte boundary."""
    data = np.array(values, dtype=dtype)
    return np.frombuffer(b"\0" + data.tobytes(), dtype=dtype, offset=1).reshape(data.shape)


# (case name, array): every dtype and layout that numpy users pass.
ONE_D = [
    ("float64", np.array(FLOATS)),
    ("float64 read-only", np.array(FLOATS)),
    ("float64 strided", np.array(FLOATS + FLOATS)[::2]),
    ("float64 reversed", np.array(FLOATS)[::-1]),
    ("float64 big-endian", np.array(FLOATS, dtype=">f8")),
    ("float64 misaligned", misaligned(FLOATS, np.float64)),
    ("float64 broadcast", np.broadcast_to(np.array([1.5]), (8,))),
    ("float64 zero-length", np.array([], dtype=np.float64)),
    ("float64 one item", np.array([2.5])),
    ("float64 0-d", np.array(2.5)),
    ("float64 2-D", np.arange(6.0).reshape(2, 3)),
    ("float64 column", np.arange(3.0).reshape(3, 1)),
    ("float32", np.array([1.5, -2.25, 0.1], dtype=np.float32)),
    ("float16", np.array([1.5, -2.0], dtype=np.float16)),
    ("longdouble", np.array([1.5, -2.0], dtype=np.longdouble)),
    ("int64", np.array(SIGNED, dtype=np.int64)),
    ("int64 strided", np.array(SIGNED + SIGNED, dtype=np.int64)[::2]),
    ("int64 big-endian", np.array(DRAWS, dtype=">i8")),
    ("int64 misaligned", misaligned(DRAWS, np.int64)),
    ("int64 negative draws", np.array([0, -1], dtype=np.int64)),
    ("int32", np.array(DRAWS, dtype=np.int32)),
    ("uint64", np.array(DRAWS, dtype=np.uint64)),
    ("uint8", np.array(DRAWS, dtype=np.uint8)),
    ("bool", np.array([True, False, True])),
    ("complex128", np.array([1.0 + 0.0j, 2.0 + 0.0j])),
    ("object", np.array([1.5, 2, None], dtype=object)),
    ("str", np.array(["1.5", "2"])),
    ("datetime64", np.array(["2000-01-01"], dtype="datetime64[D]")),
    ("masked float64", np.ma.array(FLOATS, mask=[False] * 7 + [True])),
]

TWO_D = [
    ("float64", np.array(ROWS)),
    ("float64 read-only", np.array(ROWS)),
    ("float64 Fortran order", np.asfortranarray(ROWS)),
    ("float64 every other column", np.arange(16.0).reshape(4, 4)[:, ::2]),
    ("float64 every other row", np.array(ROWS + ROWS)[::2]),
    ("float64 transposed", np.arange(8.0).reshape(2, 4).T),
    ("float64 broadcast rows", np.broadcast_to(np.array([1.0, 2.0]), (4, 2))),
    ("float64 one row of a wider array", np.arange(10.0).reshape(2, 5)[:1, 1:3]),
    ("float64 big-endian", np.array(ROWS, dtype=">f8")),
    ("float64 misaligned", misaligned(ROWS, np.float64)),
    ("float64 no rows", np.zeros((0, 2))),
    ("float64 empty rows", np.zeros((4, 0))),
    ("float64 1-D", np.array([1.0, 2.0])),
    ("float64 3-D", np.ones((4, 2, 2))),
    ("int64", np.array([[1, 2], [0, 3], [2, 1], [3, 3]])),
    ("float32", np.array(ROWS, dtype=np.float32)),
    ("object", np.array([[1.0, 2.0], [0.5, None], [2.0, 1.0], [0.25, 0.75]], dtype=object)),
]
for _, read_only in (ONE_D[1], TWO_D[1]):
    read_only.flags.writeable = False


# numpy's own warnings on the item-by-item road (complex and masked items).
@pytest.mark.filterwarnings("ignore:Casting complex values",
                            "ignore:Warning. converting a masked")
@pytest.mark.parametrize("read", [read_floats, read_returned, read_signed, read_unsigned],
                         ids=["floats", "returned floats", "signed", "unsigned"])
@pytest.mark.parametrize("array", [a for _, a in ONE_D], ids=[n for n, _ in ONE_D])
def test_one_dimensional_arrays_read_as_their_items(integrators, read, array):
    got = outcome(lambda v: read(integrators, v), array)
    assert got == outcome(lambda v: read(integrators, v), Items(array))


@pytest.mark.parametrize("array", [a for _, a in TWO_D], ids=[n for n, _ in TWO_D])
def test_two_dimensional_arrays_read_as_their_rows(integrators, array):
    got = outcome(lambda v: read_rows(integrators, v), array)
    assert got == outcome(lambda v: read_rows(integrators, v), Items(array))


@pytest.mark.parametrize("read, values", [
    (read_floats, FLOATS),
    (read_returned, FLOATS),
    (read_signed, SIGNED),
    (read_unsigned, DRAWS),
    (read_rows, ROWS),
])
def test_native_arrays_read_as_lists(integrators, read, values):
    got = outcome(lambda v: read(integrators, v), np.array(values))
    assert got == outcome(lambda v: read(integrators, v), values)
    assert got[0] == "ok"


def test_array_changed_by_its_reader_is_read_as_it_was(integrators):
    # The values are taken at the call: the right-hand side that rewrites
    # the caller's array in place sees the values passed, not its own.
    y = np.array([1.0, 2.0, 3.0])

    def f(t, state):
        y[:] = -1.0
        return [0.0, 0.0, 0.0]

    step = integrators.rk_step(integrators.RkMethod.PD45, 0.0, y, 1.0, 1.0, f)
    assert list(step.y_new) == [1.0, 2.0, 3.0]
