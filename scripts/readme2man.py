#!/usr/bin/env python3
"""readme2man.py README VERSION OUT: writes the manual page fscanner(1) from the README.

The page is the README's "## fscanner(1)" section, whose "### " headings are the page's
sections. The Markdown used there is a small set, converted as follows:

  paragraphs            filled text
  `code`, **strong**    bold (in a tag: the option names bold, their values italic)
  ``` blocks            unfilled, indented text
  `term` / ": text"     a tagged paragraph (the options, the environment variables)
  | a | b |  tables     one tagged paragraph a row: the first cell the tag
  - items               a bulleted list

The output is plain ASCII roff: characters beyond ASCII become groff's named glyphs, so that
the page renders the same whatever the reader's locale.
"""
import re
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"]
GLYPHS = {"\u2014": r"\(em", "\u2013": r"\(en", "\u00d7": r"\(mu", "\u2192": r"\(->",
          "\u2026": r"\&...", "\u00a0": r"\ "}


def escape(text, code=False):
    out = []
    for ch in text:
        if ch == "\\":
            out.append(r"\e")
        elif ch == "-" and code:
            out.append(r"\-")
        elif ord(ch) > 126:
            out.append(GLYPHS.get(ch, r"\[u%04X]" % ord(ch)))
        else:
            out.append(ch)
    return "".join(out)


def line_start(text):
    """A roff text line may not begin with a control character or a blank."""
    text = text.lstrip(" ")
    return "\\&" + text if text[:1] in (".", "'") else text


def split_code(text):
    """Pieces of text with a flag: inside `code` or not (an unclosed ` is kept as text)."""
    pieces = []
    rest = text
    while True:
        start = rest.find("`")
        end = rest.find("`", start + 1) if start >= 0 else -1
        if start < 0 or end < 0:
            pieces.append((rest, False))
            return pieces
        pieces.append((rest[:start], False))
        pieces.append((rest[start + 1:end], True))
        rest = rest[end + 1:]


def inline(text):
    out = []
    for piece, code in split_code(text):
        if code:
            out.append(r"\fB" + escape(piece, code=True) + r"\fR")
        else:
            out.append(re.sub(r"\*\*(.+?)\*\*", r"\\fB\1\\fR", escape(piece)))
    return "".join(out)


def term(text):
    """Option names (and a variable's name) bold, the values that follow them italic."""
    out = []
    for piece, code in split_code(text):
        if not code:
            out.append(escape(piece))
            continue
        words = []
        for n, word in enumerate(piece.split(" ")):
            if n == 0 or word.startswith("-"):
                comma = "," if word.endswith(",") else ""
                words.append(r"\fB" + escape(word.rstrip(","), code=True) + r"\fR" + comma)
            else:
                words.append(r"\fI" + escape(word, code=True) + r"\fR")
        out.append(" ".join(words))
    return "".join(out)


def table_cells(line):
    """The cells of a table row; a | inside `code` does not end a cell."""
    cells, cell, code = [], "", False
    text = line.strip()
    text = text[1:-1] if text.endswith("|") and len(text) > 1 else text[1:]
    for ch in text:
        if ch == "`":
            code = not code
        if ch == "|" and not code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += ch
    cells.append(cell.strip())
    return cells


def section_lines(readme):
    lines = readme.split("\n")
    try:
        start = lines.index("## fscanner(1)")
    except ValueError:
        sys.exit("readme2man: no '## fscanner(1)' section in the README")
    body = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        body.append(line.rstrip())
    return body


def convert(body, version):
    # Names and paths are neither hyphenated nor stretched to the margin.
    out = ['.TH FSCANNER 1 "" "fscanner %s" "User Commands"' % version, ".nh", ".ad l"]
    seen = []
    i = 0
    paragraph = []
    section = None

    def flush():
        if paragraph:
            text = " ".join(part.strip() for part in paragraph)
            if section == "NAME":
                name, _, what = text.partition(" \u2014 ")
                out.append(line_start(escape(name) + r" \- " + escape(what)))
            else:
                out.append(".PP")
                out.append(line_start(inline(text)))
            paragraph.clear()

    while i < len(body):
        line = body[i]
        if line.startswith("### "):
            flush()
            section = line[4:].strip()
            seen.append(section)
            out.append('.SH "%s"' % section)
            i += 1
        elif line.startswith("```"):
            flush()
            out += [".PP", ".RS 4", ".nf"]
            i += 1
            while i < len(body) and not body[i].startswith("```"):
                text = escape(body[i], code=True)
                out.append("\\&" + text if text[:1] in (".", "'", " ") or text == "" else text)
                i += 1
            out += [".fi", ".RE"]
            i += 1
        elif line.startswith("`") and i + 1 < len(body) and body[i + 1].startswith(": "):
            flush()
            out += [".TP", line_start(term(line))]
            text = [body[i + 1][2:]]
            i += 2
            while i < len(body) and body[i].startswith("  ") and body[i].strip():
                text.append(body[i].strip())
                i += 1
            out.append(line_start(inline(" ".join(text))))
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(body) and body[i].startswith("|"):
                rows.append(table_cells(body[i]))
                i += 1
            # The header row and the rule under it name the columns; the rows are the content.
            for cells in rows[2:]:
                out += [".TP", line_start(inline(cells[0])),
                        line_start(inline(" \u2014 ".join(cells[1:])))]
        elif line.startswith("- "):
            flush()
            text = [line[2:]]
            i += 1
            while i < len(body) and body[i].startswith("  ") and body[i].strip():
                text.append(body[i].strip())
                i += 1
            out += [r".IP \(bu 2", line_start(inline(" ".join(text)))]
        elif not line.strip():
            flush()
            i += 1
        else:
            paragraph.append(line)
            i += 1
    flush()
    missing = [s for s in SECTIONS if s not in seen]
    if missing:
        sys.exit("readme2man: the fscanner(1) section lacks " + ", ".join(missing))
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: readme2man.py README VERSION OUT")
    with open(sys.argv[1], encoding="utf-8") as f:
        page = convert(section_lines(f.read()), sys.argv[2])
    with open(sys.argv[3], "w", encoding="ascii") as f:
        f.write(page)


if __name__ == "__main__":
    main()
