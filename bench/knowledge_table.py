#!/usr/bin/env python3
"""The knowledge display at the six work-program sizes, with 10 and 100 questions, next to the
literal one-thread loop of the same run: runs knowledge_figures (a fresh process each time) and
prints ranges over the rounds as a Markdown table. The literal loop runs in the first round only
(it does not change between builds and takes minutes); the 10-question figure is the loop's time
for the first 10 fragments of the 100.

Usage: knowledge_table.py <knowledge_figures> [rounds (3)] [--before <older knowledge_figures>]
"""
import collections
import os
import subprocess
import sys
import tempfile

SIZES = ["640x480", "762x621", "1024x768", "1280x1024", "1920x1080", "2560x1440"]


def run(binary, size, questions, literal, pictures):
    argv = [binary, "--size", size, "--questions", str(questions), "--pictures", pictures]
    if not literal:
        argv.append("--no-literal")
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    out = subprocess.run(argv, capture_output=True, text=True, env=env, check=True).stdout
    line = next(l for l in out.splitlines() if l.startswith("figures "))
    return dict(part.split("=") for part in line.split()[1:])


def span(values, form="%.2f"):
    if not values:
        return "-"
    low, high = form % min(values), form % max(values)
    return low if low == high else low + "–" + high


def measure(binary, rounds, literal, pictures):
    rows = collections.defaultdict(list)
    for round_ in range(rounds):
        for size in SIZES:
            for questions in (10, 100):
                load = open("/proc/loadavg").read().split()[0]
                figures = run(binary, size, questions, literal and round_ == 0 and questions == 100, pictures)
                figures["load"] = load
                rows[(size, questions)].append(figures)
                print(size, questions, figures["first"], "s, load", load, file=sys.stderr)
    return rows


def values(rows, key):
    return [float(r[key]) for r in rows]


def main():
    args = sys.argv[1:]
    before = None
    if "--before" in args:
        at = args.index("--before")
        before = args[at + 1]
        del args[at:at + 2]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    binary = args[0]
    rounds = int(args[1]) if len(args) > 1 else 3
    with tempfile.TemporaryDirectory() as pictures:
        after = measure(binary, rounds, True, pictures)
        older = measure(before, rounds, False, pictures) if before else {}
    print("| work program | questions | literal, one thread | first display%s | prepared capture | "
          "processor, first display | literal / first display | longest UI gap | load |" %
          (" (before → after)" if before else ""))
    print("|---|---|---|---|---|---|---|---|---|")
    for size in SIZES:
        for questions in (10, 100):
            rows = after[(size, questions)]
            key = "literal" if questions == 100 else "literal10"
            literal = [v for v in values(after[(size, 100)], key) if v > 0]
            first = values(rows, "first")
            shown = span(first) + " s"
            if before:
                shown = span(values(older[(size, questions)], "first")) + " s → " + shown
            ratio = "%.0f–%.0f×" % (min(literal) / max(first), max(literal) / min(first)) if literal else "-"
            print("| %s | %d | %s s | %s | %s s | %s s | %s | %s ms | %s |" %
                  (size, questions, span(literal), shown, span(values(rows, "again")),
                   span(values(rows, "firstcpu")), ratio, span(values(rows, "gap"), "%.0f"),
                   span(values(rows, "load"), "%.1f")))
    print()
    print("Stages apart, processor seconds (decode: every first box read; prepare: the capture; search: "
          "every fragment):")
    print()
    print("| work program | questions | decode | prepare | search |%s" % (" before: prepare, search |" if before else ""))
    print("|---|---|---|---|---|%s" % ("---|" if before else ""))
    for size in SIZES:
        for questions in (10, 100):
            rows = after[(size, questions)]
            extra = ""
            if before:
                old = older[(size, questions)]
                extra = " %s, %s |" % (span(values(old, "preparecpu"), "%.3f"), span(values(old, "searchcpu"), "%.3f"))
            print("| %s | %d | %s | %s | %s |%s" %
                  (size, questions, span(values(rows, "decodecpu"), "%.3f"), span(values(rows, "preparecpu"), "%.3f"),
                   span(values(rows, "searchcpu"), "%.3f"), extra))
    return 0


if __name__ == "__main__":
    sys.exit(main())
