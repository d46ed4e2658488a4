#!/usr/bin/env python3
"""Holds every description of the validator's checks to the checks themselves.

Each check's registration carries its kind and parameters, and `modhost validate --list --json`
prints them. The docs' list of what each check runs with (docs/validate.md), the tests' kind
table (the `warning_checks` of tests/validator/CMakeLists.txt) and the faulty-library table
(docs/testing.md, against the `fault:check` list) must say the same, so that none drifts from
the code. With --print-section it prints the docs' list as the registrations give it instead.
"""

import argparse
import json
import re
import subprocess
import sys

SECTION = "## What each check runs with"
ENTRY = re.compile(r"^- `([^`]+)` \(([a-z]+)\): (.*)$")
FAULT_TABLE = "| Library (`tests/validator/`) |"
WARNING_KINDS = ("robustness", "performance")


def parameters_text(parameters):
    return "; ".join(f"{name}: {value}" for name, value in parameters.items()) or "none"


def listed_checks(modhost, libraries, problems):
    """name -> (kind, parameters text), over every library's list, in the order listed."""
    checks = {}
    for library in libraries:
        run = subprocess.run([*modhost, "validate", library, "--list", "--json", "-"], capture_output=True, text=True)
        if run.returncode != 0:
            problems.append(f"validate {library} --list --json - exited with {run.returncode}: {run.stderr.strip()}")
            continue
        for module in json.loads(run.stdout)["modules"]:
            for check in module["checks"]:
                entry = (check["kind"], parameters_text(check["parameters"]))
                if checks.setdefault(check["name"], entry) != entry:
                    problems.append(f"{check['name']} is listed as {checks[check['name']]} for one library "
                                    f"and {entry} for {library}")
    return checks


def documented_checks(validate_md, problems):
    """name -> (kind, parameters text), from the docs' list of what each check runs with."""
    lines = open(validate_md, encoding="utf-8").read().splitlines()
    if SECTION not in lines:
        problems.append(f"{validate_md} has no section '{SECTION}'")
        return {}
    checks = {}
    for line in lines[lines.index(SECTION) + 1:]:
        if line.startswith("## "):
            break
        if match := ENTRY.match(line):
            name, kind, parameters = match.groups()
            if name in checks:
                problems.append(f"{validate_md} describes {name} twice")
            checks[name] = (kind, parameters)
    return checks


def documented_faults(testing_md, problems):
    """(fault, check) pairs of the faulty-library table."""
    lines = open(testing_md, encoding="utf-8").read().splitlines()
    starts = [k for k, line in enumerate(lines) if line.startswith(FAULT_TABLE)]
    if not starts:
        problems.append(f"{testing_md} has no faulty-library table")
        return set()
    pairs = set()
    for line in lines[starts[0] + 2:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split(" | ")]
        check = re.search(r"`([^`]+)`", cells[-1])
        libraries = re.findall(r"`([^`]+)\.cpp`", cells[0])
        if not check or not libraries:
            problems.append(f"{testing_md}: a row names no library or no check: {line}")
            continue
        pairs.update((library, check.group(1)) for library in libraries)
    return pairs


def fault_pairs(entries):
    return {tuple(entry.split(":", 1)) for entry in entries}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--modhost", nargs="+", required=True, help="modhost, after any emulator it runs under")
    parser.add_argument("--libraries", nargs="+", required=True, help="libraries whose lists together hold every check")
    parser.add_argument("--validate-md", help="left out where the list's figures are not the docs' platform's")
    parser.add_argument("--testing-md")
    parser.add_argument("--faults", nargs="*", default=[], help="this platform's fault:check rows")
    parser.add_argument("--every-platform-faults", nargs="*", default=[], help="every platform's fault:check rows")
    parser.add_argument("--warning-checks", nargs="*", default=[])
    parser.add_argument("--elsewhere", nargs="*", default=[], help="checks other platforms list, this one not")
    parser.add_argument("--print-section", action="store_true")
    arguments = parser.parse_args()

    problems = []
    listed = listed_checks(arguments.modhost, arguments.libraries, problems)
    if arguments.print_section:
        for name, (kind, parameters) in listed.items():
            print(f"- `{name}` ({kind}): {parameters}")
        return 0 if not problems else 1

    # The docs' figures are a 64-bit native build's: a 32-bit one lists other clocks and bounds.
    documented = documented_checks(arguments.validate_md, problems) if arguments.validate_md else {}
    for name, entry in listed.items() if arguments.validate_md else ():
        if name not in documented:
            problems.append(f"{arguments.validate_md} does not say what {name} runs with: {entry[1]}")
        elif documented[name] != entry:
            problems.append(f"{arguments.validate_md} says {name} is {documented[name][0]} and runs with "
                            f"'{documented[name][1]}'; its registration says {entry[0]}, '{entry[1]}'")
    for name in documented:
        if name not in listed and name not in arguments.elsewhere:
            problems.append(f"{arguments.validate_md} describes {name}, which no list names")

    faults = fault_pairs(arguments.faults)
    for fault, check in sorted(faults):
        if check not in listed:
            problems.append(f"the fault table's {fault} names {check}, which no list names")
    for check in arguments.warning_checks:
        if check not in listed:
            problems.append(f"warning_checks names {check}, which no list names")
        elif listed[check][0] not in WARNING_KINDS:
            problems.append(f"warning_checks names {check}, a {listed[check][0]} check, which never warns")
    for check in sorted({check for _, check in faults}):
        if check in listed and listed[check][0] in WARNING_KINDS and check not in arguments.warning_checks:
            problems.append(f"{check} is a {listed[check][0]} check, whose fault rows expect a warning, "
                            "but warning_checks leaves it out")

    table = documented_faults(arguments.testing_md, problems)
    every = fault_pairs(arguments.every_platform_faults)
    for fault, check in sorted(every - table):
        problems.append(f"{arguments.testing_md}'s faulty-library table has no row for {fault}.cpp naming {check}")
    for fault, check in sorted(table - every):
        problems.append(f"{arguments.testing_md}'s faulty-library table names {fault}.cpp for {check}, "
                        "which the fault:check table does not")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
