"""Writes the patches scripts/bench-render times: a chain of gains and a fan of sources into one
multiplier, each at a given block size and length. Generated rather than kept, since a chain of
100 modules is 100 near-identical tables.

Usage: bench_patches.py FOLDER [SECONDS]  (writes the four patches there, 10 s long unless told,
and prints their file names, one a line)
"""
import os
import sys

chain_length = 100
fan_width = 32
blocks = (64, 1024)


def header(block, seconds):
    return f"rate = 44100\nblock = {block}\nseconds = {seconds}\n\n"


def chain(block, seconds):
    """A sine into gain 1, each gain into the next, the last one tapped. The sine keeps every
    output Varying, so no gain idles and every block calls every module."""
    text = header(block, seconds) + '[sources]\nsignal = "sine:440:0.8"\n\n'
    for g in range(1, chain_length + 1):
        text += f'[[modules]]\nname = "g{g}"\nlibrary = "gain"\nset = {{ Gain = 1.0 }}\n\n'
    text += '[[connections]]\nfrom = "signal"\nto = "g1.Input"\n\n'
    for g in range(2, chain_length + 1):
        text += f'[[connections]]\nfrom = "g{g - 1}.Output"\nto = "g{g}.Input"\n\n'
    text += f'[[taps]]\nfrom = "g{chain_length}.Output"\nfile = "chain.wav"\n'
    return text


def fan(block, seconds):
    """Square waves of as many frequencies into the multiplier's repeating input, one connection
    each (as bench/patch_cases.cpp makes it: ±0.9, so every product is an ordinary number)."""
    text = header(block, seconds) + "[sources]\n"
    for s in range(1, fan_width + 1):
        text += f's{s} = "square:{100 + 10 * (s - 1)}:0.9"\n'
    text += '\n[[modules]]\nname = "product"\nlibrary = "tanvelle"\n\n'
    for s in range(1, fan_width + 1):
        text += f'[[connections]]\nfrom = "s{s}"\nto = "product.Input"\n\n'
    text += '[[taps]]\nfrom = "product.Output"\nfile = "fan.wav"\n'
    return text


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write(text)
    return path


if __name__ == "__main__":
    folder = sys.argv[1]
    seconds = sys.argv[2] if len(sys.argv) > 2 else "10"
    for block in blocks:
        print(write(folder, f"chain-{block}.toml", chain(block, seconds)))
        print(write(folder, f"fan-{block}.toml", fan(block, seconds)))
