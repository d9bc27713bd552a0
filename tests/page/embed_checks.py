#!/usr/bin/env python3
"""tools/embed.py: page modules get CR LF line ends and fail the build when
they would break the page."""
import os
import subprocess
import sys
import tempfile

EMBED = sys.argv[1]

CASES = [
    # (kind, file bytes, accepted, expected output when accepted)
    ("script", b"\n<script>\n/* m.js */\nx();\n</script>\n", True, b"\r\n<script>\r\n/* m.js */\r\nx();\r\n</script>\r\n"),
    ("script", b"\r\n<script>\r\n/* m.js */\r\n</script>\r\n", True, b"\r\n<script>\r\n/* m.js */\r\n</script>\r\n"),
    ("style", b"\n<style>\n/* m.css */\n</style>\n", True, b"\r\n<style>\r\n/* m.css */\r\n</style>\r\n"),
    ("bare", b"// m\nx();\n", True, b"// m\r\nx();\r\n"),
    ("raw", b"a\nb\r\n\x00", True, b"a\nb\r\n\x00"),
    ("script", b"<script>\n/* m */\n</script>\n", False, None),
    ("script", b"\n<script>\n/* m */\n</script>", False, None),
    ("script", b"\n<script>\nx();\n</script>\n", False, None),
    ("script", b"\n<script>\n/* m */ var s = '</SCRIPT>';\n</script>\n", False, None),
    ("script", b"\n<script>\n/* m */ var s = '</body>';\n</script>\n", False, None),
    ("bare", b"/* m */ '</head>'\n", False, None),
    ("style", b"\n<style>\n/* m */ a{} </style><style>\n</style>\n", False, None),
]


def run(kind, data):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "m")
        with open(src, "wb") as f:
            f.write(data)
        out_cpp, out_h = os.path.join(d, "o.cpp"), os.path.join(d, "o.h")
        p = subprocess.run([sys.executable, EMBED, out_cpp, out_h, "t", f"m={kind}:{src}"],
                           capture_output=True, text=True)
        if p.returncode != 0:
            return None, p.stderr
        text = open(out_cpp, encoding="utf-8").read()
        body = text[text.index("m_bytes[] = {") + 13:text.index("0x00};")]
        return bytes(int(x, 16) for x in body.replace("\n", "").split(",") if x.strip()), ""


def main():
    failures = 0
    for kind, data, accepted, expected in CASES:
        out, err = run(kind, data)
        if accepted and out != expected:
            print(f"FAIL {kind} {data!r}: got {out!r} {err}")
            failures += 1
        elif not accepted and out is not None:
            print(f"FAIL {kind} {data!r}: accepted")
            failures += 1
        elif not accepted and not err.startswith("embed.py: "):
            print(f"FAIL {kind} {data!r}: no message")
            failures += 1
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for i, text in enumerate([b"/* a */\n", b"/* b */\n"]):
            paths.append(os.path.join(d, f"{i}.js"))
            with open(paths[-1], "wb") as f:
                f.write(text)
        p = subprocess.run([sys.executable, EMBED, os.path.join(d, "o.cpp"), os.path.join(d, "o.h"), "t",
                            "m=join:" + ",".join(paths)], capture_output=True)
        text = open(os.path.join(d, "o.cpp"), encoding="utf-8").read() if p.returncode == 0 else ""
        body = text[text.index("m_bytes[] = {") + 13:text.index("0x00};")] if text else ""
        joined = bytes(int(x, 16) for x in body.replace("\n", "").split(",") if x.strip())
    if joined != b"\r\n<script>\r\n/* a */\r\n\r\n/* b */\r\n</script>\r\n":
        print(f"FAIL join: {joined!r}")
        failures += 1
    print(f"{len(CASES) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
