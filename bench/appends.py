"""The cost of one append as a string grows, Vorn beside CPython.

    python bench/appends.py [--rounds N]

Builds a string by `$s = $s + 'ab';` in a loop of 10,000 to 1,000,000
appends and prints the time per append at each length. A cost that stays
flat as the string grows means each append is amortised constant time; one
that grows with the count means every append copies the string.
"""

import argparse
import gc
import statistics
import time

from vornlangpy import Compiler

COUNTS = (10_000, 40_000, 160_000, 640_000, 1_000_000)


def vorn_appender(count):
    compiler = Compiler()
    source = f"$s = '';\n$i = 0;\nwhile $i < {count} {{\n  $s = $s + 'ab';\n  $i += 1;\n}}\n"
    if not compiler.compile(source):
        raise SystemExit("the append program did not compile")
    return compiler.into_interpreter().run


def python_appender(count):
    def run():
        s = ""
        i = 0
        while i < count:
            s = s + "ab"
            i += 1

    return run


def seconds(work, rounds):
    work()  # warm-up
    times = []
    for _ in range(rounds):
        gc.collect()
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="timed rounds per length")
    parser.add_argument("--up-to", type=int, default=COUNTS[-1], help="the longest run")
    options = parser.parse_args()
    print("| appends | Vorn per append | CPython per append | vs CPython |")
    print("|---|---|---|---|")
    for count in (c for c in COUNTS if c <= options.up_to):
        vorn = seconds(vorn_appender(count), options.rounds)
        python = seconds(python_appender(count), options.rounds)
        print(f"| {count:,} | {vorn / count * 1e9:.1f} ns | {python / count * 1e9:.1f} ns "
              f"| {python / vorn:.2f}x |")


if __name__ == "__main__":
    main()
