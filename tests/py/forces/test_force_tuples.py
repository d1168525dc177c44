"""The force-tuple reader: accepted forms and its error table."""
import math

import pytest

MU = 398600.4418
GOOD_STATE = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0]


def read(m, force):
    """Runs a force through the reader with a zero-length propagation."""
    return m.propagate_compiled(m.RkMethod.PD45, 0.0, GOOD_STATE, 10.0, 1e-9, [0.0], "EARTH",
                                [force], 10)


def gravity(tide_mode=0, c=None, degree=2, k_love=None, k_plus=None):
    n = (degree + 1) ** 2
    c = [0.0] * n if c is None else c
    return ("gravity", c, [0.0] * n, MU, 6378.0, degree, degree, "ITRF93", "J2000", "EARTH",
            "EARTH", tide_mode, [0.0] * 25 if k_love is None else k_love, k_plus)


LT = ("low_thrust", 1000.0, 0.5, 10.0, 20.0, [1, 0, 0], None)


def low_thrust(**kw):
    names = ["tag", "mass", "thrust", "t_start", "t_end", "direction", "frame"]
    values = dict(zip(names, LT))
    values.update(kw)
    return tuple(values[n] for n in names)


ACCEPTED = [
    ("point_mass", MU, "extra", object()),
    ("point_mass", 1),
    gravity(),
    gravity(tide_mode=2, k_plus=[0.0] * 5),
    gravity(tide_mode=0, k_love=[]),
    ("third_body", "MOON", 4902.8),
    ("indirect", "SUN", 1.3e11),
    ("srp", 1.0, 100.0, 1.2, []),
    ("srp_variable_mass", 1.0, 1.2, ("EARTH", "MOON")),
    ("ecom_srp", [0.0] * 9, []),
    ("relativistic", "EARTH", None, MU, None, True, False, False, [1.0, 2.0], None, 1.0),
    ("relativistic", "EARTH", "SUN", MU, 1.3e11, False, True, True, None, 6378.0, 1.0),
    low_thrust(thrust=0.0),
    low_thrust(t_start=10.0, t_end=10.0),
    low_thrust(t_start=None, t_end=None, frame="LVLH"),
    ("uniform_accel", [0, 0, 1e-9], "RTN"),
    ("drag", 1.0, 100.0, 2.2, "J2000", 150.0, 15.0),
    ("drag_nrlmsise00", 1.0, 100.0, 2.2, "J2000", 150.0, 150.0, [4.0] * 7),
]


@pytest.mark.parametrize("force", ACCEPTED, ids=lambda f: str(f[0]))
def test_accepted(integrators, force):
    out = read(integrators, force)
    assert out["states"] == [GOOD_STATE]


class TupleSubclass(tuple):
    pass


ERRORS = [
    (["point_mass", MU], TypeError, "force must be a tuple"),
    ((), ValueError, "force tuple must have at least 1 item (its tag), got 0"),
    ((1.0,), TypeError, "force tag must be a string"),
    (("POINT_MASS", MU), ValueError, 'unknown force tag "POINT_MASS"'),
    (('bad"tag\n', MU), ValueError, 'unknown force tag "bad\\"tag\\n"'),
    # A short tuple names its tag and the items the tag needs.
    (("point_mass",), ValueError, "point_mass force tuple must have 2 items, got 1"),
    (("point_mass", "1.0"), TypeError, "point_mass mu must be float"),
    (("third_body", "MOON"), ValueError, "third_body force tuple must have 3 items, got 2"),
    (gravity()[:-1], ValueError, "gravity force tuple must have 14 items, got 13"),
    (("relativistic", "EARTH", None, MU), ValueError,
     "relativistic force tuple must have 11 items, got 4"),
    (low_thrust()[:6], ValueError, "low_thrust force tuple must have 7 items, got 6"),
    (("drag", 1.0, 100.0, 2.2, "J2000", 150.0), ValueError,
     "drag force tuple must have 7 items, got 6"),
    (("drag_nrlmsise00", 1.0, 100.0, 2.2, "J2000", 150.0, 150.0), ValueError,
     "drag_nrlmsise00 force tuple must have 8 items, got 7"),
    (("srp", 1.0, 100.0, 1.2), ValueError, "srp force tuple must have 5 items, got 4"),
    (("srp_variable_mass", 1.0), ValueError, "srp_variable_mass force tuple must have 4 items, got 2"),
    (("ecom_srp", [0.0] * 9), ValueError, "ecom_srp force tuple must have 3 items, got 2"),
    (("uniform_accel", [0, 0, 0]), ValueError, "uniform_accel force tuple must have 3 items, got 2"),
    (("indirect",), ValueError, "indirect force tuple must have 3 items, got 1"),
    (("third_body", 301, 1.0), TypeError, None),
    (gravity()[:5] + (-1,) + gravity()[6:], OverflowError,
     "gravity item 5: can't convert negative int to unsigned"),
    (gravity(tide_mode=3), ValueError, "tide_mode must be 0/1/2, got 3"),
    (gravity(tide_mode=3)[:-1] + ("x",), TypeError, None),
    (gravity(c=[0.0] * 8), ValueError,
     "gravity c_flat and s_flat must hold (degree+1)^2 = 9 values, got C=8 S=9"),
    # Longer lists are refused too: rows of another length would be misread.
    (gravity(c=[0.0] * 16), ValueError,
     "gravity c_flat and s_flat must hold (degree+1)^2 = 9 values, got C=16 S=9"),
    (gravity(tide_mode=1, k_love=[0.0] * 24), ValueError,
     "gravity k_love_flat must have 25 elements, got 24"),
    (gravity(tide_mode=1, k_plus=[0.0] * 4), ValueError,
     "gravity k_plus_flat must have 5 elements, got 4"),
    (("srp", 1.0, 100.0, 1.2, "EARTH"), TypeError, None),
    (("ecom_srp", "abc", []), TypeError, "ecom_srp dyb must be a list of floats"),
    (("ecom_srp", [0.0] * 8, 5), ValueError, "ecom_srp dyb must have 9 elements, got 8"),
    (("relativistic", "EARTH", None, MU, None, 1, False, False, None, None, 1.0), TypeError, None),
    (low_thrust(mass=0.0, t_start=None, t_end=None), ValueError,
     "low_thrust mass must be positive"),
    (low_thrust(thrust=-1.0), ValueError, "low_thrust thrust must be non-negative"),
    (low_thrust(t_end=None), ValueError, "low_thrust pulse requires both t_start and t_end"),
    (low_thrust(t_start=30.0), ValueError,
     "low_thrust t_end must be greater than or equal to t_start"),
    (low_thrust(direction=[1, 0]), ValueError, "low_thrust direction must have 3 elements"),
    (low_thrust(frame="vnb"), ValueError,
     "low_thrust direction_frame must be None, 'VNB', or 'LVLH'"),
    (("uniform_accel", [0, 0], "LVLH"), ValueError,
     "uniform_accel acceleration must have 3 elements"),
    (("uniform_accel", [0, 0, 0], "LVLH"), ValueError,
     "uniform_accel direction_frame must be 'RTN'"),
    (("uniform_accel", 3.0, "RTN"), TypeError,
     "uniform_accel acceleration must be a list of floats"),
    (("drag_nrlmsise00", 1.0, 100.0, 2.2, "J2000", 150.0, 150.0, [4.0] * 6), ValueError,
     "drag_nrlmsise00 atmosphere ap must have 7 elements, got 6"),
    # Every number of a force is finite, in scalars and lists alike.
    (("point_mass", float("nan")), ValueError, "point_mass item 1 must be finite, got NaN"),
    (low_thrust(mass=float("nan"), thrust=float("nan")), ValueError,
     "low_thrust item 1 must be finite, got NaN"),
    (low_thrust(t_end=float("inf")), ValueError, "low_thrust item 4 must be finite, got inf"),
    (("drag_nrlmsise00", 1.0, 100.0, 2.2, "J2000", 150.0, 150.0, [4.0] * 6 + [-math.inf]),
     ValueError, "drag_nrlmsise00 item 7[6] must be finite, got -inf"),
]


@pytest.mark.parametrize("force,exc,text", ERRORS, ids=lambda x: None)
def test_error_table(integrators, force, exc, text):
    with pytest.raises(exc) as info:
        read(integrators, force)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text


def test_tuple_subclass_counts_as_tuple(integrators):
    assert read(integrators, TupleSubclass(("point_mass", MU)))["states"] == [GOOD_STATE]


def test_first_bad_tuple_ends_the_read(integrators):
    forces = [("point_mass", MU), ("nope",), ["also bad"]]
    with pytest.raises(ValueError, match="unknown force tag"):
        integrators.propagate_compiled(integrators.RkMethod.PD45, 0.0, GOOD_STATE, 10.0, 1e-9,
                                       [0.0], "EARTH", forces, 10)
