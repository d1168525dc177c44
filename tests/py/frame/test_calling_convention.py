"""The calling convention shared by every entry point. CPython's own argument
errors for a pure-Python twin with the same signature are the reference."""
import inspect
import keyword

import pytest


def registered_functions(module):
    return [getattr(module, n) for n in module.__all__
            if type(getattr(module, n)) is type(len)]


def python_name(parameter):
    """The keyword itself for a parameter that the text signature spells with
    a trailing underscore (`from_`): accepted through a mapping as well."""
    name = parameter.name
    return name[:-1] if name.endswith("_") and keyword.iskeyword(name[:-1]) else name


def twin_of(function):
    """A Python function with the entry point's name and signature."""
    namespace = {}
    exec(f"def {function.__name__}{inspect.signature(function)}: pass", {}, namespace)
    return namespace[function.__name__]


def error_of(function, *args, **kwargs):
    with pytest.raises(BaseException) as info:
        function(*args, **kwargs)
    return type(info.value), str(info.value)


def same_error(function, args, twin_kwargs, kwargs=None):
    expect = error_of(twin_of(function), *args, **twin_kwargs)
    got = error_of(function, *args, **(twin_kwargs if kwargs is None else kwargs))
    assert got[0] is TypeError
    return got, expect


@pytest.fixture(scope="module")
def functions(integrators):
    found = [f for f in registered_functions(integrators)
             if inspect.signature(f).parameters]
    assert {"rk_step", "multistep_step", "cowell_step"} <= {f.__name__ for f in found}
    return found


def positional(function):
    return [p for p in inspect.signature(function).parameters.values()
            if p.kind is p.POSITIONAL_OR_KEYWORD]


def test_signatures_have_no_positional_only_parameters(integrators):
    for function in registered_functions(integrators):
        for p in inspect.signature(function).parameters.values():
            assert p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY), function.__name__


@pytest.mark.parametrize("name, text", [
    ("rk_step", "(method, t, y, h, tol, f, state_error_dim=None)"),
    ("multistep_step", "(method, t, y, h, tol, f, history)"),
    ("cowell_step", "(t, h, tol, accel, history)"),
    ("_py_abi_version", "()"),
])
def test_declared_signatures(integrators, name, text):
    function = getattr(integrators, name)
    assert str(inspect.signature(function)) == text
    assert function.__doc__ and not function.__doc__.startswith(name + "(")


def test_too_many_positional(functions):
    for function in functions:
        args = [object()] * (len(positional(function)) + 1)
        got, expect = same_error(function, args, {})
        assert got == expect, function.__name__


# A keyword that merely begins with a parameter's name (up to a NUL), and
# one that has no UTF-8 form, are unknown keywords like any other.
@pytest.mark.parametrize("suffix", ["", "\x00tail", "\udc80"])
def test_unknown_keyword(functions, suffix):
    for function in functions:
        name = python_name(positional(function)[0]) + suffix if suffix else "not_a_parameter"
        got, expect = same_error(function, [], {name: 1})
        assert got == expect, function.__name__


def test_missing_arguments(functions):
    for function in functions:
        params = positional(function)
        required = [p for p in params if p.default is p.empty]
        # All missing, then all but one, two or three of them.
        for missing in sorted({len(required), 1, 2, 3}):
            if missing > len(required):
                continue
            args = [object()] * (len(required) - missing)
            got, expect = same_error(function, args, {})
            assert got == expect, function.__name__


def test_multiple_values(functions):
    for function in functions:
        params = positional(function)
        if not params:
            continue
        first = params[0]
        got, expect = same_error(function, [object()], {first.name: 1},
                                 {python_name(first): 1})
        assert got == expect, function.__name__


def test_keyword_errors_come_before_validation(integrators):
    pd45 = integrators.RkMethod.PD45
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        integrators.rk_step(pd45, 0.0, [], -1.0, -1.0, len, bogus=1)


@pytest.mark.parametrize("kwargs, exception, prefix", [
    (dict(t="0"), TypeError, "argument 't': "),
    (dict(y="abc"), TypeError, "argument 'y': "),
    (dict(y=5.0), TypeError, "argument 'y': "),
    (dict(y=[1.0, "x"]), TypeError, "argument 'y': "),
    (dict(state_error_dim=1.5), TypeError, "argument 'state_error_dim': "),
    (dict(method=0), TypeError,
     "argument 'method': 'int' object cannot be converted to 'RkMethod'"),
    (dict(method="PD45"), TypeError,
     "argument 'method': 'str' object cannot be converted to 'RkMethod'"),
])
def test_conversion_errors_name_the_argument(integrators, kwargs, exception, prefix):
    args = dict(method=integrators.RkMethod.PD45, t=0.0, y=[1.0], h=0.1, tol=1e-6,
                f=lambda t, y: y)
    args.update(kwargs)
    with pytest.raises(exception) as info:
        integrators.rk_step(**args)
    assert str(info.value).startswith(prefix)


def test_enumeration_of_the_wrong_class_is_refused(integrators):
    with pytest.raises(TypeError) as info:
        integrators.multistep_step(integrators.RkMethod.PD45, 0.0, [1.0], 0.1, 1e-6,
                                   lambda t, y: y, [[1.0]] * 4)
    assert str(info.value) == ("argument 'method': 'RkMethod' object cannot be converted "
                               "to 'MultistepMethod'")


NEGATIVE_COUNTS = [
    (lambda m: m.rk_step(m.RkMethod.PD45, 0.0, [1.0], 0.1, 1e-6, lambda t, y: y,
                         state_error_dim=-1), "state_error_dim"),
    (lambda m: m.propagate_cr3bp_py(0.01215, (0.0, 1.0), [1.0], [0.8, 0, 0, 0, 0.4, 0], 1e-9,
                                    1e-9, max_steps=-1), "max_steps"),
    (lambda m: m.lambert_izzo_py([1.0, 0, 0], [0, 1.0, 0], 1.0, 1.0, False, -1), "revs"),
]


@pytest.mark.parametrize("call,name", NEGATIVE_COUNTS, ids=[c[1] for c in NEGATIVE_COUNTS])
def test_negative_unsigned_raises_overflow_naming_the_argument(integrators, call, name):
    with pytest.raises(OverflowError) as info:
        call(integrators)
    assert str(info.value) == f"argument '{name}': can't convert negative int to unsigned"


# A lone surrogate has no UTF-8 form: the codec's error names the character
# and its position, and its reason now the argument.
LONE_SURROGATES = [
    (lambda m: m.spice_furnsh("\ud800"), "path", "\ud800", 0),
    (lambda m: m.spice_spkezr("MOON", 0.0, "J2000\udfff", "NONE", "EARTH"), "frame", "\udfff", 5),
    (lambda m: m.propagate_compiled_ias15_py("EA\udc80RTH", [("point_mass", 1.0)], (0.0, 1.0), [1.0],
                                             [1.0, 0.0, 0.0, 0.0, 1.0, 0.0], 1e-9),
     "observer", "\udc80", 2),
]


@pytest.mark.parametrize("call,name,char,position", LONE_SURROGATES, ids=[c[1] for c in LONE_SURROGATES])
def test_a_lone_surrogate_is_refused_naming_the_argument(integrators, call, name, char, position):
    with pytest.raises(UnicodeEncodeError) as info:
        call(integrators)
    assert str(info.value) == (f"'utf-8' codec can't encode character {char!r} in position {position}: "
                               f"argument '{name}': surrogates not allowed")
    assert (info.value.start, info.value.end) == (position, position + 1)


def test_values_python_converts(integrators):
    class Index:
        def __index__(self):
            return 1

    class Real:
        def __float__(self):
            return 0.1

    pd45 = integrators.RkMethod.PD45
    f = lambda t, y: [0.0]  # noqa: E731
    base = integrators.rk_step(pd45, 0.0, [1.0], 0.1, 1e-6, f, 1)
    for args in [(0, (1,), Real(), 1e-6, f, Index()), (0.0, [True], 0.1, 1e-6, f, True)]:
        r = integrators.rk_step(pd45, *args)
        assert (r.y_new, r.h_next) == (base.y_new, base.h_next)


@pytest.mark.parametrize("flag", [False, True])
def test_a_numpy_bool_is_a_flag(integrators, flag):
    # numpy's bool (an element of a boolean array) is taken as Python's,
    # as numpy integers are taken as integers; other objects stay refused.
    np = pytest.importorskip("numpy")
    lambert = lambda long_way, revs=0: integrators.lambert_izzo_py(  # noqa: E731
        [1.0, 0.0, 0.0], [0.0, 1.0, 0.0], 1.0, 1.0, long_way, revs)
    expected = lambert(flag)
    assert lambert(np.bool_(flag), np.int64(0)) == expected
    assert lambert(np.array([flag, not flag])[0]) == expected
    assert lambert(np.array(flag), np.array(0)) == expected
    with pytest.raises(TypeError, match="^argument 'long_way': 'int64' object cannot be converted"):
        lambert(np.int64(flag))


def test_none_means_omitted(integrators):
    pd45 = integrators.RkMethod.PD45
    a = integrators.rk_step(pd45, 0.0, [1.0, 2.0], 0.3, 1e-6, lambda t, y: y)
    b = integrators.rk_step(pd45, 0.0, [1.0, 2.0], 0.3, 1e-6, lambda t, y: y, None)
    assert (a.y_new, a.error, a.h_next) == (b.y_new, b.error, b.h_next)



class LazyRange:
    """A lazy sequence of integers that announces 2**48 items (2 PiB as
    8-byte integers) and counts the items read from it."""

    def __init__(self):
        self.read = 0

    def __len__(self):
        return 2**48

    def __getitem__(self, i):
        self.read += 1
        if self.read > 1000:
            raise RuntimeError("read on past what memory could hold")
        return 0


# Integer-list arguments (ranks, draws, shapes, exponent rows), each given
# the lazy sequence; the other arguments only need to convert.
LAZY_INTEGER_LISTS = [
    ("nsga2_environmental_selection_py", lambda lazy: (lazy, [], 1)),
    ("nsga2_tournament_selection_py", lambda lazy: ([0], [0.0], lazy)),
    ("keys_by_order_py", lambda lazy: (lazy,)),
    ("keys_by_order_py", lambda lazy: ([lazy],)),
    ("solve_hjb_py", lambda lazy: ([], [], [], lazy, 0.0, 1.0, "", {}, 0.5, 0.1)),
]


@pytest.mark.parametrize("name, arguments", LAZY_INTEGER_LISTS,
                         ids=["rank", "draws", "exponent-rows", "exponent-row", "shape"])
def test_integer_list_longer_than_memory_is_a_memory_error(integrators, name, arguments):
    lazy = LazyRange()
    with pytest.raises(MemoryError):
        getattr(integrators, name)(*arguments(lazy))
    # Refused on its announced length, before a single item was read.
    assert lazy.read == 0


def failing_propagation(integrators):
    """A restricted-problem propagation that fails: one step cannot reach
    three output times."""
    integrators.propagate_cr3bp_py(0.0121505856, (0.0, 2.0), [0.0, 1.0, 2.0],
                                   [0.8, 0.0, 0.0, 0.0, 0.3, 0.0], 1e-12, 1e-12, None, 1)


def test_propagation_failure_uses_the_host_class(integrators, host_exceptions):
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        failing_propagation(integrators)
    assert str(info.value).startswith("CR3BP propagation failed: ")
    assert info.value.args == (str(info.value),)

    # Looked up at every failure: a class replaced after import is the one raised.
    class Replaced(Exception):
        pass

    host_exceptions.PropagationFailure = Replaced
    with pytest.raises(Replaced) as again:
        failing_propagation(integrators)
    assert str(again.value) == str(info.value)


def test_propagation_failure_falls_back_to_runtime_error(integrators, host_exceptions,
                                                         monkeypatch):
    with pytest.raises(host_exceptions.PropagationFailure) as hosted:
        failing_propagation(integrators)
    monkeypatch.delattr(host_exceptions, "PropagationFailure")
    with pytest.raises(RuntimeError) as missing_class:
        failing_propagation(integrators)
    assert type(missing_class.value) is RuntimeError
    assert str(missing_class.value) == str(hosted.value)


class NotAnException:
    def __init__(self, text):
        self.text = text


@pytest.mark.parametrize("broken", [str, lambda text: 42, NotAnException],
                         ids=["builtin-callable", "returns-int", "plain-class"])
def test_broken_host_class_degrades_to_runtime_error(integrators, host_exceptions, broken):
    with pytest.raises(host_exceptions.PropagationFailure) as hosted:
        failing_propagation(integrators)
    host_exceptions.PropagationFailure = broken
    with pytest.raises(RuntimeError) as info:
        failing_propagation(integrators)
    assert type(info.value) is RuntimeError
    assert str(info.value) == str(hosted.value)


def test_propagation_failure_without_host_module(integrators, no_host_exceptions):
    with pytest.raises(RuntimeError) as info:
        failing_propagation(integrators)
    assert type(info.value) is RuntimeError
    assert str(info.value).startswith("CR3BP propagation failed: ")
