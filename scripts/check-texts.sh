#!/usr/bin/env bash
# The texts the program shows that the tests compare with are written out twice on purpose: once
# in the program's sources, once in tests/support/Texts.h. This check reads the texts of that
# header and fails when one is not a string literal of the program exactly once (driver,
# framework, app, gui, cli, host, res), or when a string literal anywhere else under tests/
# holds it: a test names the text from the header instead. Comments are not looked at; adjacent
# literals count as the one literal they make.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - <<'PY'
import re, subprocess, sys

HEADER = "tests/support/Texts.h"
PRODUCT = ["driver", "framework", "app", "gui", "cli", "host", "res"]


def literals(text):
    """The string literals of C++ source text, adjacent ones joined, escapes kept as written."""
    out, i, n = [], 0, len(text)
    current, last_end = None, 0
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            start = i + raw.end()
            j = text.find(close, start)
            body, end = text[start:j], j + len(close)
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            body, end = text[i + 1:j], j + 1
        else:
            i += 1
            continue
        if current is not None and text[last_end:i].strip() == "":
            current += body
        else:
            if current is not None:
                out.append(current)
            current = body
        last_end = i = end
    if current is not None:
        out.append(current)
    return out


def files(*paths):
    names = subprocess.run(["git", "ls-files", "--", *paths], check=True, capture_output=True,
                           text=True).stdout.split()
    return [f for f in names if re.search(r"\.(h|cpp|c|in)$", f)]


header = open(HEADER, encoding="utf-8").read()
texts = []
for m in re.finditer(r"\b(k\w+)\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);", header):
    texts.append((m.group(1), "".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", m.group(2)))))
if not texts:
    sys.exit(f"check-texts: no texts found in {HEADER}")

product = {f: literals(open(f, encoding="utf-8").read()) for f in files(*PRODUCT)}
tests = {f: literals(open(f, encoding="utf-8").read()) for f in files("tests") if f != HEADER}

failed = False
for name, text in texts:
    where = [f for f, lits in product.items() for lit in lits if lit == text]
    copies = sorted({f for f, lits in tests.items() for lit in lits if text in lit})
    problems = []
    if len(where) != 1:
        problems.append(f"{len(where)} times in the program" + (f" ({', '.join(where)})" if where else ""))
    if copies:
        problems.append("written out in " + ", ".join(copies))
    if problems:
        failed = True
        print(f"FAIL {name}: " + "; ".join(problems))
    else:
        print(f"ok   {name} ({where[0]})")
if failed:
    sys.exit(f"check-texts: a text of {HEADER} is not the program's once, or a test copies it")
print(f"check-texts: {len(texts)} texts, each once in the program and once in {HEADER}")
PY
