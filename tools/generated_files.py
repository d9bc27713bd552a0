"""Writing generated sources: a file is rewritten only when its text changed,
so that an unchanged output does not make the build compile it again."""


def write_if_changed(path, lines):
    text = "\n".join(lines) + "\n"
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
