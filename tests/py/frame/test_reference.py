"""docs/reference.md has an entry for every registered name, and names no
entry that the module does not register, so the reference cannot drift from
the module."""
import pathlib
import re

REFERENCE = pathlib.Path(__file__).resolve().parents[3] / "docs" / "reference.md"

# An entry is a heading "### `name`" or a table row whose first cell is `name`.
ENTRY = re.compile(r"^(?:#{2,4} `(?P<heading>[A-Za-z_][A-Za-z0-9_]*)`\s*$"
                   r"|\| `(?P<row>[A-Za-z_][A-Za-z0-9_]*)` \|)", re.MULTILINE)


def entries(text):
    return {m.group("heading") or m.group("row") for m in ENTRY.finditer(text)}


def test_every_registered_name_has_a_reference_entry(integrators):
    documented = entries(REFERENCE.read_text(encoding="utf-8"))
    registered = set(integrators.__all__)
    assert sorted(registered - documented) == []
    assert sorted(documented - registered) == []


def test_a_mention_in_running_text_is_no_entry():
    text = "### `rk_step`\nSee `solve_ivp_py` for the driver.\n| `RkMethod.PD45` | 0 |\n"
    assert entries(text) == {"rk_step"}
