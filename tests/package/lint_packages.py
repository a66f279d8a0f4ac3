#!/usr/bin/python3
"""Checks the built packages as Debian and the desktops read them.

lintian must report no error, and every warning it reports must be explained, one line each, in
packaging/lintian-explained ("<package>: <tag>  <why>"); the desktop entry must pass
desktop-file-validate and the AppStream metainfo appstreamcli validate, both taken from inside the
package as it installs them.

Usage: lint_packages.py <dist folder>
"""
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXPLAINED = ROOT / "packaging" / "lintian-explained"


def explained_warnings():
    pairs = set()
    for line in EXPLAINED.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        match = re.match(r"^([a-z0-9.+-]+): ([a-z0-9-]+)\s+\S", line)
        if not match:
            sys.exit(f"{EXPLAINED}: not '<package>: <tag>  <why>': {line}")
        pairs.add((match.group(1), match.group(2)))
    return pairs


def run(command):
    return subprocess.run(command, capture_output=True, text=True)


def main():
    debs = sorted(pathlib.Path(sys.argv[1]).glob("orvane-pelmo*.deb"))
    if len(debs) != 2:
        sys.exit(f"expected the two packages in {sys.argv[1]}, found {[d.name for d in debs]}")
    failures = []

    lintian = run(["lintian", "--no-tag-display-limit", *map(str, debs)])
    explained = explained_warnings()
    seen = set()
    for line in lintian.stdout.splitlines():
        match = re.match(r"^([EW]): ([a-z0-9.+-]+)(?: [a-z]+)?: ([a-z0-9-]+)", line)
        if not match:
            continue
        kind, package, tag = match.groups()
        seen.add((package, tag))
        if kind == "E":
            failures.append(f"lintian error: {line}")
        elif (package, tag) not in explained:
            failures.append(f"lintian warning not explained in {EXPLAINED.name}: {line}")
    if lintian.returncode not in (0, 1, 2) or "internal error" in lintian.stderr.lower():
        failures.append(f"lintian did not run: {lintian.stderr.strip()}")
    for package, tag in sorted(explained - seen):
        failures.append(f"{EXPLAINED.name} explains {package}: {tag}, which lintian no longer reports")

    client = next(d for d in debs if d.name.startswith("orvane-pelmo_"))
    with tempfile.TemporaryDirectory() as unpacked:
        subprocess.run(["dpkg-deb", "-x", str(client), unpacked], check=True)
        tree = pathlib.Path(unpacked)
        for command, path in (
            (["desktop-file-validate"], "usr/share/applications/com.orvane.Pelmo.desktop"),
            (["appstreamcli", "validate", "--no-net", "--pedantic"], "usr/share/metainfo/com.orvane.Pelmo.metainfo.xml"),
        ):
            result = run([*command, str(tree / path)])
            if result.returncode != 0 or "error" in result.stdout.lower() or "warning" in result.stdout.lower():
                failures.append(f"{command[0]} on /{path}:\n{result.stdout}{result.stderr}")

    print(lintian.stdout, end="")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"lint: {', '.join(d.name for d in debs)}: no lintian error, every warning explained; "
          "desktop entry and metainfo valid")


if __name__ == "__main__":
    main()
