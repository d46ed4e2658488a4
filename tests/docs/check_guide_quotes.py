#!/usr/bin/env python3
"""The guide quotes the examples as they are: every code block marked
`<!-- quoted from PATH -->` must appear in PATH line for line, indentation relative to its
first line included. Usage: check_guide_quotes.py GUIDE SOURCE_ROOT"""
import pathlib
import re
import sys

MARK = re.compile(r"^(\s*)<!-- quoted from (\S+) -->\s*$")


def dedent(lines):
    indents = [len(l) - len(l.lstrip()) for l in lines if l.strip()]
    cut = min(indents) if indents else 0
    return [l[cut:].rstrip() for l in lines]


def quoted_blocks(guide_lines):
    for number, line in enumerate(guide_lines):
        mark = MARK.match(line)
        if not mark:
            continue
        code_indent = len(mark.group(1)) + 4
        k = number + 1
        while k < len(guide_lines) and not guide_lines[k].strip():
            k += 1
        block = []
        while k < len(guide_lines):
            text = guide_lines[k]
            if text.strip() and len(text) - len(text.lstrip()) < code_indent:
                break
            block.append(text)
            k += 1
        while block and not block[-1].strip():
            block.pop()
        yield number + 1, mark.group(2), dedent(block)


def appears_in(block, source_lines):
    for start in range(len(source_lines) - len(block) + 1):
        if dedent(source_lines[start:start + len(block)]) == block:
            return True
    return False


def main():
    guide = pathlib.Path(sys.argv[1])
    root = pathlib.Path(sys.argv[2])
    failures = 0
    blocks = 0
    for line, path, block in quoted_blocks(guide.read_text().splitlines()):
        blocks += 1
        source = root / path
        if not block:
            print(f"{guide.name}:{line}: the quote from {path} has no code block after it")
            failures += 1
        elif not source.is_file():
            print(f"{guide.name}:{line}: quotes {path}, which does not exist")
            failures += 1
        elif not appears_in(block, source.read_text().splitlines()):
            print(f"{guide.name}:{line}: the quote from {path} is not in it as it stands (first line: {block[0].strip()})")
            failures += 1
    if blocks == 0:
        print(f"{guide.name}: no quoted block found")
        failures += 1
    print(f"{blocks} quotes checked, {failures} out of step")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
