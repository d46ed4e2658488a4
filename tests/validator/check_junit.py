#!/usr/bin/env python3
"""Reads a `modhost validate --junit` file with a JUnit reader and holds it to the JSON report
of the same run: one testsuite per module validated, with the module's index and the seed among
its properties, and in it one testcase per check run against that module, in order, with its
time and the result mapped as CI reads it (a warning a failure only under --strict)."""
import json
import sys

from junitparser import Error, Failure, JUnitXml, Skipped


def main(junit_path, json_path):
    report = json.load(open(json_path, encoding="utf-8"))
    xml = JUnitXml.fromfile(junit_path)
    suites = list(xml)
    modules = [module["index"] for module in report["modules"]]
    if len(suites) != len(modules):
        return [f"{len(suites)} testsuites for {len(modules)} modules"]
    problems = []
    for suite, module in zip(suites, modules):
        checks = [check for check in report["checks"] if check["module"] == module]
        problems += suite_problems(suite, module, checks, report)
    return problems


def suite_problems(suite, module, checks, report):
    problems = []
    properties = {p.name: p.value for p in suite.properties()}
    if properties.get("seed") != str(report["seed"]):
        problems.append(f"seed property {properties.get('seed')}, the report's {report['seed']}")
    if properties.get("module") != str(module):
        problems.append(f"module property {properties.get('module')}, the report's {module}")
    cases = list(suite)
    if [c.name for c in cases] != [c["name"] for c in checks]:
        problems.append(f"testcases {[c.name for c in cases]}, checks {[c['name'] for c in checks]}")
    failures = 0
    for case, check in zip(cases, checks):
        if abs(case.time - check["seconds"]) > 0.0015:
            problems.append(f"{case.name}: time {case.time}, the report's {check['seconds']}")
        results = case.result
        kinds = [type(r) for r in results]
        expected = {
            "passed": [],
            "skipped": [Skipped],
            "failed": [Failure],
            "crashed": [Error],
            "timeout": [Error],
            "warning": [Failure] if report["strict"] else [],
        }[check["result"]]
        if kinds != expected:
            problems.append(f"{case.name}: {check['result']} read as {[k.__name__ for k in kinds]}")
            continue
        if results and not results[0].message:
            problems.append(f"{case.name}: a {check['result']} without a message")
        if check["result"] == "warning" and not report["strict"]:
            if not (case.system_out or "").startswith("WARNING: "):
                problems.append(f"{case.name}: a warning not said in system-out")
        failures += kinds == [Failure]
    if suite.tests != len(checks) or suite.failures != failures:
        problems.append(f"suite counts {suite.tests} tests, {suite.failures} failures; "
                        f"expected {len(checks)}, {failures}")
    return problems


if __name__ == "__main__":
    found = main(sys.argv[1], sys.argv[2])
    for problem in found:
        print(f"{sys.argv[1]}: {problem}")
    sys.exit(1 if found else 0)
