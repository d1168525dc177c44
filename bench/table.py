"""Turns the output of run_all.sh into the README's table of ratios.

Every timed line (`case ours <t> <peer> <t> ours/peer <ratio> [<lo>, <hi>]
ungated <ratio> [<lo>, <hi>] | <accuracy>`, the ratio the median of the
rounds, lo and hi their spread, the ungated part only under the quiet gate)
becomes one row; the losses (every ratio above 1) are listed after the table,
then the other lines a reader needs: the lines of skipped cases, failed
scripts, the set-up costs and the notes (the Lambert cost per solve by batch
size, chosen tolerances). The header of the run (date, commit, load) heads
it all.

    python bench/table.py [bench/run_all.out]            # prints the Markdown
    python bench/table.py [bench/run_all.out] --readme   # replaces the part of
        bench/README.md between its "table:begin" and "table:end" markers
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# Older runs printed a derived time, a difference of two sides, that a noisy
# round could make negative, so every number may carry a sign. Spreads are
# "[lo, hi]", or "[lo-hi]" in runs before the ungated ratios were printed.
NUMBER = r"-?[\d.]+"
TIME = rf"{NUMBER} (?:s|ms|us|ns)"
SPREAD = rf"{NUMBER}(?:-|,\s*){NUMBER}"
TIMED = re.compile(rf"^(?P<case>.+?)\s+ours\s+(?P<ours>{TIME})\s+(?P<peer>.+?)\s+(?P<peer_t>{TIME})"
                   rf"\s+ours/peer\s+(?P<ratio>{NUMBER})(?:\s+\[(?P<spread>{SPREAD})\])?"
                   rf"(?:\s+ungated\s+(?P<ungated>{NUMBER})\s+\[(?P<ungated_spread>{SPREAD})\])?"
                   rf"(?:\s+\|\s+(?P<accuracy>.*))?$")


def parse(lines):
    """(header lines, rows, other lines), rows as dicts with the script."""
    header, rows, other, script = [], [], [], None
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("== "):
            script = line[3:].split(" ")[0].removesuffix(".py")
            other.append(f"{script}: started at load {line.split('(load ')[-1].rstrip(')')}"
                         if "(load " in line else line)
            continue
        if script is None or line.startswith("end "):
            header.append(line)
            continue
        match = TIMED.match(line)
        if match:
            rows.append(dict(match.groupdict(), script=script))
        elif "ours/peer" in line:
            # NOTE: a timed line this pattern misses must still be seen.
            other.append(f"{script}: timed line not read into the table: {line.strip()}")
        elif line.strip():
            other.append(f"{script}: {line.strip()}")
    return header, rows, other


def ratio(row, key="ratio"):
    """The median ratio (or the ungated one), with the spread of the rounds
    where the line has one; "-" where the line has no such ratio."""
    spread = row.get(f"{key}_spread" if key != "ratio" else "spread")
    if not row.get(key):
        return "-"
    return f"{row[key]} [{spread}]" if spread else row[key]


def cell(text):
    return (text or "").replace("|", "\\|").strip()


def markdown(header, rows, other):
    out = [f"Run: {' / '.join(h.strip() for h in header)}", "",
           "| script | case | peer | ours | peer's | ours/peer [spread] | ungated "
           "[spread] | accuracy |",
           "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        out.append(f"| {r['script']} | {cell(r['case'])} | {cell(r['peer'])} | {r['ours'].strip()} | "
                   f"{r['peer_t'].strip()} | {ratio(r)} | {ratio(r, 'ungated')} | "
                   f"{cell(r['accuracy'])} |")
    losses = [r for r in rows if float(r["ratio"]) > 1.0]
    out += ["", f"Losses (ours/peer above 1): {len(losses)} of {len(rows)} rows."]
    out += [f"- {r['script']}: {r['case'].strip()} against {r['peer'].strip()}, {ratio(r)}"
            for r in losses]
    out += ["", "Other lines of the run (set-up costs, notes, skips, failures):"]
    out += [f"- {cell(line)}" for line in other]
    return "\n".join(out) + "\n"


def replace_in_readme(text, readme=os.path.join(HERE, "README.md")):
    with open(readme, encoding="utf-8") as f:
        doc = f.read()
    begin, end = "<!-- table:begin -->", "<!-- table:end -->"
    if begin not in doc or end not in doc:
        sys.exit(f"{readme} has no {begin} ... {end} markers")
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(readme, "w", encoding="utf-8") as f:
        f.write(f"{head}{begin}\n{text}{end}{tail}")


def main(argv):
    paths = [a for a in argv if not a.startswith("--")]
    path = paths[0] if paths else os.path.join(HERE, "run_all.out")
    with open(path, encoding="utf-8") as f:
        text = markdown(*parse(f))
    if "--readme" in argv:
        replace_in_readme(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main(sys.argv[1:])
