#!/usr/bin/python3
"""Random expressions of the subset the expression evaluator shares with Python,
and their values from Python's own float arithmetic and math module (the C
library's functions), written with float.hex so every bit is kept.

Debian package: python3 (standard library only).
Run: /usr/bin/python3 tools/expression_reference.py tests/surface/data
(writes expressions-1.txt and expressions-2.txt, 1000 lines each)
Lines: "expression<TAB>hex value"; the variables are a=1.5 b=-2.25 c=0.1 d=7 e=1e-3.
"""
import math
import sys
import random

VARIABLES = {"a": 1.5, "b": -2.25, "c": 0.1, "d": 7.0, "e": 1e-3}
FUNCTIONS = ["ABS", "EXP", "SQRT", "LOG", "LOG10", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN"]
PYTHON = {"ABS": "abs", "EXP": "math.exp", "SQRT": "math.sqrt", "LOG": "math.log", "LOG10": "math.log10",
          "SIN": "math.sin", "COS": "math.cos", "TAN": "math.tan", "ASIN": "math.asin", "ACOS": "math.acos",
          "ATAN": "math.atan"}


def number(rng):
    kind = rng.random()
    if kind < 0.4:
        return str(rng.randint(0, 99))
    if kind < 0.8:
        return "%.*f" % (rng.randint(1, 6), rng.uniform(0, 100))
    return "%.3ge%d" % (rng.uniform(1, 9), rng.randint(-5, 5))


def operand(rng, depth):
    kind = rng.random()
    if depth <= 0 or kind < 0.35:
        if rng.random() < 0.6:
            text = number(rng)
            # Python's integers have no negative zero: every literal is a float there
            return text, text if ("." in text or "e" in text) else text + ".0"
        text = rng.choice(list(VARIABLES))
        return text, text
    if kind < 0.55:
        f = rng.choice(FUNCTIONS)
        ours, py = expression(rng, depth - 1)
        return "%s(%s)" % (f.lower() if rng.random() < 0.3 else f, ours), "%s(%s)" % (PYTHON[f], py)
    if kind < 0.75:
        ours, py = expression(rng, depth - 1)
        return "(%s)" % ours, "(%s)" % py
    ours, py = operand(rng, depth - 1)
    if ours.startswith("-"):
        return ours, py
    return "-" + ours, "-" + py


def expression(rng, depth):
    ours, py = operand(rng, depth)
    for _ in range(rng.randint(0, 3)):
        op = rng.choice("+-*/")
        o2, p2 = operand(rng, depth - 1)
        sep = rng.choice(["", " "])
        ours += sep + op + sep + o2
        py += " " + op + " " + p2
    return ours, py


def main():
    rng = random.Random(20261212)
    env = dict(VARIABLES, math=math)
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    files = [open("%s/expressions-%d.txt" % (folder, n), "w") for n in (1, 2)]
    written = 0
    while written < 2000:
        ours, py = expression(rng, 3)
        if len(ours) > 200:
            continue
        try:
            value = eval(py, {"__builtins__": {"abs": abs}}, env)
        except (ValueError, ZeroDivisionError, OverflowError):
            continue
        if not isinstance(value, float):
            value = float(value)
        files[written // 1000].write("%s\t%s\n" % (ours, value.hex()))
        written += 1


if __name__ == "__main__":
    main()
