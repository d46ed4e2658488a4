#!/usr/bin/env python3
"""Runs one `modhost validate` command line twice, one check at a time (--jobs 1) and with its
default number of checks' children at once, and holds the two to the same report: the same exit
code, the same lines on standard output and error in the same order, the same JSON and JUnit
reports. Only what differs between any two runs may differ: the seconds each check took, the
figures the measuring checks give (their time, the allocator's bytes), and the addresses and
process ids in what the module printed (a sanitizer's report of a crash).

    compare_parallel_run.py NAME COMMAND...   (COMMAND: the emulator if any, modhost, validate LIB ...)
"""
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# The checks whose notes give what they measured of the clock or the allocator.
MEASURING = re.compile(r"^(performance\.|lifecycle\.(memory|reload|load)$)")
RESULT_LINE = re.compile(r"^(PASSED|FAILED|CRASHED|TIMEOUT|SKIPPED|WARNING) +(\S+) +([0-9.]+) s$")
NUMBER = re.compile(r"(0x[0-9a-fA-F]+|[0-9]+(\.[0-9]+)?(e[-+]?[0-9]+)?)")
MODULE_OUTPUT = "modhost: module output: "


def masked(text):
    return NUMBER.sub("#", text)


def console(text):
    """The console's lines, each check's seconds left out and its notes masked if it measures."""
    lines, measuring = [], False
    for line in text.splitlines():
        result = RESULT_LINE.match(line)
        if result:
            measuring = MEASURING.match(result.group(2)) is not None
            lines.append(f"{result.group(1)} {result.group(2)}")
        elif (line.startswith(" ") and measuring) or line.startswith(MODULE_OUTPUT):
            lines.append(masked(line))
        else:
            measuring = False
            lines.append(line)
    return lines


def json_report(path):
    with open(path, encoding="utf-8") as file:
        report = json.load(file)
    for check in report["checks"]:
        check["seconds"] = 0
        if MEASURING.match(check["name"]):
            check["message"] = masked(check["message"])
            check["measurements"] = sorted(check["measurements"])
    return report


def junit_report(path):
    root = ElementTree.parse(path).getroot()
    for element in root.iter():
        if "time" in element.attrib:
            element.attrib["time"] = "#"
    for case in root.iter("testcase"):
        if MEASURING.match(case.get("name", "")):
            for element in case.iter():
                if element.text:
                    element.text = masked(element.text)
                for name in list(element.attrib):
                    element.attrib[name] = masked(element.attrib[name])
    return ElementTree.tostring(root, encoding="unicode")


def run(name, command, jobs):
    json_file, junit_file = f"{name}-{jobs}.json", f"{name}-{jobs}.xml"
    arguments = command + ["--seed", "20240613", "--json", json_file, "--junit", junit_file]
    if jobs == "one":
        arguments += ["--jobs", "1"]
    done = subprocess.run(arguments, capture_output=True, text=True, check=False)
    return {
        "exit code": done.returncode,
        "standard output": console(done.stdout),
        "standard error": console(done.stderr),
        "JSON report": json_report(json_file),
        "JUnit report": junit_report(junit_file),
    }


def main():
    name, command = sys.argv[1], sys.argv[2:]
    in_turn, at_once = run(name, command, "one"), run(name, command, "default")
    print("\n".join(in_turn["standard output"]))
    differing = [part for part in in_turn if in_turn[part] != at_once[part]]
    for part in differing:
        print(f"{part}: a run with checks at once differs from one with a check at a time", file=sys.stderr)
        if isinstance(in_turn[part], list):
            for mine, theirs in zip(in_turn[part] + [""] * len(at_once[part]), at_once[part] + [""] * len(in_turn[part])):
                if mine != theirs:
                    print(f"  one at a time: {mine}\n  at once:       {theirs}", file=sys.stderr)
                    break
        else:
            print(f"  one at a time: {str(in_turn[part])[:400]}\n  at once:       {str(at_once[part])[:400]}",
                  file=sys.stderr)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
