#!/usr/bin/env python3
"""Runs every example of the CommonMark spec text through engine_cli (parser
flags 0, render flags 0) and compares the HTML after a normalisation that only
removes differences of form: void elements written without " /" and line feeds
next to block-level tags.

usage: commonmark_conformance.py ENGINE_CLI SPEC_TXT EXPECTED_FAIL_FILE
"""
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

FENCE = "`" * 32

BLOCK_TAGS = ("address|article|aside|blockquote|body|caption|center|col|colgroup|dd|details|dialog|div|dl|"
              "dt|fieldset|figcaption|figure|footer|form|h[1-6]|head|header|hr|html|iframe|legend|li|main|"
              "menu|nav|ol|p|pre|section|summary|table|tbody|td|tfoot|th|thead|title|tr|ul")
RE_BLOCK = re.compile(r"\n*(</?(?:%s)(?:\s[^>]*)?>)\n*" % BLOCK_TAGS)
RE_VOID = re.compile(r"<((?:br|hr|img|input)\b[^>]*?) />")


def read_examples(path):
    text = open(path, encoding="utf-8").read().replace("\r\n", "\n")
    text = re.sub(r"^<!-- END TESTS -->(.|\n)*", "", text, flags=re.M)
    pat = re.compile(r"^%s example\n([\s\S]*?)^\.\n([\s\S]*?)^%s$|^#{1,6} *(.*)$" % (FENCE, FENCE), re.M)
    examples, section = [], ""
    for m in pat.finditer(text):
        if m.group(3) is not None:
            section = m.group(3)
            continue
        examples.append({"number": len(examples) + 1, "section": section,
                         "markdown": m.group(1).replace("\u2192", "\t"),
                         "html": m.group(2).replace("\u2192", "\t")})
    return examples


def normalize(html):
    html = RE_VOID.sub(r"<\1>", html)
    return RE_BLOCK.sub(r"\1", html).strip("\n")


def read_expected_fail(path):
    out = {}
    try:
        for line in open(path, encoding="utf-8"):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            num, _, reason = line.partition(" ")
            out[int(num)] = reason.strip()
    except FileNotFoundError:
        pass
    return out


def run(cli, ex):
    p = subprocess.run([cli], input=ex["markdown"].encode(), capture_output=True, timeout=30)
    return p.stdout.decode("utf-8", "replace")


def main():
    cli, spec, xfail_path = sys.argv[1:4]
    examples = read_examples(spec)
    xfail = read_expected_fail(xfail_path)
    with ThreadPoolExecutor(max_workers=8) as pool:
        outputs = list(pool.map(lambda e: run(cli, e), examples))
    passed = failed = xfailed = 0
    unexpected = []
    for ex, got in zip(examples, outputs):
        ok = normalize(got) == normalize(ex["html"])
        n = ex["number"]
        if ok:
            passed += 1
            if n in xfail:
                unexpected.append("example %d passes but is listed as expected to fail" % n)
        elif n in xfail:
            xfailed += 1
        else:
            failed += 1
            unexpected.append("example %d (%s) failed\n--- markdown\n%s--- expected\n%s--- got\n%s" %
                              (n, ex["section"], ex["markdown"], ex["html"], got))
    for u in unexpected:
        print(u)
    print("CommonMark %d examples: %d pass, %d expected failures" % (len(examples), passed, xfailed))
    print("%d passed, %d failed" % (passed + xfailed, len(unexpected)))
    if len(examples) != 652:
        print("expected 652 examples, found %d" % len(examples))
        return 1
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
