#!/usr/bin/env python3
"""Lists every English text the program puts through its translation lookup.

The program's texts are written in English in the code and looked up in the
active language's translation file (Resources/<Language>.txt) before they are
shown. This script reads the C++ sources and finds those texts, so the
translation files can be checked for completeness:

  * every string literal inside the argument list of a call to a translating
    function (UTL_translate_string, UTL_translate_plural and the files' own
    one-line wrappers named in TRANSLATING_CALLS), including both arms of a
    "?:" choice;
  * every string literal of a call whose argument the callee translates
    (CALLEE_TRANSLATES: a wizard screen's step name);
  * every string literal of the tables whose texts are translated where they
    are used (TRANSLATED_TABLES: error texts, window titles);
  * every string literal in the body of the functions that pick texts into
    variables before translating them (TRANSLATED_FUNCTIONS).

Output, one text per line, in the translation file's own notation (a line
break is written as \\n): "STRING <text>" for every text, and in addition
"GENITIVE <text>" for the plural form of a singular/plural pair, which
languages with a separate genitive plural (Russian) translate twice.
Texts are listed once each, sorted by file and first appearance.

  tools/list_ui_texts.py [--root DIR]          list the texts
  tools/list_ui_texts.py --check FILE...       also report, per translation
                                               file, texts it lacks and
                                               entries no text uses
  tools/list_ui_texts.py --indirect            list translating calls whose
                                               argument holds no literal (to
                                               review when adding a rule)
  tools/list_ui_texts.py --alerts              list every alert the program
                                               raises with its four lines

With --alerts, each call of the alert (ALERT_CALLS) is one record: a line
"ALERT <mode> <file>:<line>", then for each of its four lines n one line
"LINE<n>" followed by the line's pieces, each after a tab: "T:<text>" an
English text that is translated where it is shown, "S:<text>" a text shown
as it is, "V:<expression>" a value known only when the program runs (a path,
a reason, a host). A line whose text depends on a choice ("?:" or a variable
given different texts before the call) has one "LINE<n>" per choice. Local
variables are followed to the texts given them earlier in the same function.
A call whose lines are all values passes on an alert raised elsewhere (the
wrappers of the graphics and file layers, the worker alerts shown on the
main thread) and is left out: its callers are listed.

Standard library only. Exit status 1 when --check finds a missing text.
"""

import argparse
import os
import re
import sys

# Functions whose arguments are translated where they are called.
TRANSLATING_CALLS = {
    "UTL_translate_string",
    "UTL_translate_plural",
    "tr",  # one-line wrappers in core/ui/dialogs.cpp, core/OGL/OGL_services.cpp, ...
    "files_translate",
}

# Calls whose literal arguments the callee stores translated.
CALLEE_TRANSLATES = {
    "wizard_func",  # a screen's step name, translated by the base constructor
    "wizard_text_tr",  # a technical text on the finish pages, translated where shown
    "ins_word",  # core/installer/ins_catalog.h: a release's word, translated on its button
}

# Tables whose texts are translated where they are looked up.
TRANSLATED_TABLES = {
    "k_own_texts",  # core/files/err_code.cpp: error_str
    "k_7zip_texts",
    "k_zip_texts",
    "k_errno_texts",
    "k_macos_texts",
    "kWindows",  # core/GUI/wins.cpp: window titles, translated by start_win
}

# Functions that choose among literal texts before translating the choice.
# A literal assigned to a variable named in PLURAL_VARIABLES is a plural form.
TRANSLATED_FUNCTIONS = {
    "get_time_str_one_unit",  # app/Installer-f/ins_common/ins_run.cpp
    # The wizards' constructors: their screens' texts, kept in English and
    # translated by each screen where it shows them.
    "demo_install_wizard",  # app/Installer-f/ins_common/ins_demo.cpp
    "net_update_wizard",  # app/Installer-f/ins_common/ins_update.cpp
}
PLURAL_VARIABLES = {"many", "plural"}

# Calls that raise the alert: the index of their first line argument (four
# lines follow) and of their mode argument.
ALERT_CALLS = {
    "MACIBM_alert": (0, 4),  # core/ui/alert.h, the macro: lines, mode
    "__MACIBM_alert": (1, 5),  # reserved, lines, mode, file, line
    "files_alert": (1, 0),  # core/files/files_diag.h: mode, lines, file, line
    "ogl_svc::alert": (0, 4),  # core/OGL/OGL_services.h: lines, mode, file, line
}
# Words after which a name followed by "(" is a call, not a definition.
STATEMENT_KEYWORDS = {"else", "return", "do", "case", "throw"}
ALERT_MODES = {"alert_choose_language": 0, "alert_warning": 1, "alert_error": 2, "alert_fatal": 3}

SOURCE_DIRS = ("app", "core", "platform")
SOURCE_EXTS = (".cpp", ".h")
# Test-only programs under the source folders: nothing they print is shown.
SKIP_DIRS = {"drivers"}

_SIMPLE_ESCAPES = {
    "n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", "'": "'", '"': '"',
    "?": "?", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
}


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind  # "id", "str", "punct", "num", "chr"
        self.text = text
        self.line = line


def _decode_literal(body):
    """Decodes a C++ narrow string literal's body into text (UTF-8 bytes kept)."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        i += 1
        e = body[i]
        if e == "x":
            j = i + 1
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 1:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i
            while j < len(body) and j < i + 3 and body[j] in "01234567":
                j += 1
            out.append(int(body[i:j], 8) & 0xFF)
            i = j
        elif e in _SIMPLE_ESCAPES:
            out += _SIMPLE_ESCAPES[e].encode("utf-8")
            i += 1
        else:
            raise ValueError("unsupported escape \\" + e)
    return bytes(out)


_RAW_STR = re.compile(r'(u8|u|U|L)?R"([^(\s]*)\(')
_STR = re.compile(r'(u8|u|U|L)?"')
_CHR = re.compile(r"(u8|u|U|L)?'")
_ID = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
_NUM = re.compile(r"[0-9][0-9A-Za-z_.']*")


def tokenize(src):
    """Splits C++ source into tokens, dropping comments and preprocessor lines.
    Adjacent string literals are joined, as the compiler joins them."""
    tokens = []
    i, n, line = 0, len(src), 1
    at_line_start = True
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive runs to the end of the line, with continuations.
            while i < n and src[i] != "\n":
                if src[i] == "\\" and i + 1 < n and src[i + 1] == "\n":
                    line += 1
                    i += 1
                i += 1
            continue
        at_line_start = False
        if src.startswith("//", i):
            while i < n and src[i] != "\n":
                i += 1
            continue
        if src.startswith("/*", i):
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += src.count("\n", i, j)
            i = j
            continue
        m = _RAW_STR.match(src, i)
        if m:
            end = src.find(")" + m.group(2) + '"', m.end())
            body = src[m.end():end]
            tokens.append(Token("str", body.encode("utf-8"), line))
            line += body.count("\n")
            i = end + len(m.group(2)) + 2
            continue
        m = _STR.match(src, i)
        if m:
            j = m.end()
            while src[j] != '"':
                j += 2 if src[j] == "\\" else 1
            tokens.append(Token("str", _decode_literal(src[m.end():j]), line))
            i = j + 1
            continue
        m = _CHR.match(src, i)
        if m:
            j = m.end()
            while src[j] != "'":
                j += 2 if src[j] == "\\" else 1
            tokens.append(Token("chr", src[i:j + 1], line))
            i = j + 1
            continue
        m = _ID.match(src, i)
        if m:
            tokens.append(Token("id", m.group(0), line))
            i = m.end()
            continue
        m = _NUM.match(src, i)
        if m:
            tokens.append(Token("num", m.group(0), line))
            i = m.end()
            continue
        tokens.append(Token("punct", c, line))
        i += 1
    joined = []
    for t in tokens:
        if t.kind == "str" and joined and joined[-1].kind == "str":
            joined[-1].text += t.text
        else:
            joined.append(t)
    # Byte strings that are not text (file signatures) keep their bytes as
    # escapes; no translated text is among them.
    for t in joined:
        if t.kind == "str":
            t.text = t.text.decode("utf-8", errors="surrogateescape")
    return joined


def _matching(tokens, start, open_ch, close_ch):
    """Index of the token closing the bracket opened at `start`."""
    depth = 0
    for k in range(start, len(tokens)):
        t = tokens[k]
        if t.kind == "punct":
            if t.text == open_ch:
                depth += 1
            elif t.text == close_ch:
                depth -= 1
                if depth == 0:
                    return k
    return len(tokens) - 1


class Text:
    __slots__ = ("text", "plural", "where")

    def __init__(self, text, plural, where):
        self.text = text
        self.plural = plural
        self.where = where


def constants_of(tokens):
    """Named texts: "name = "text"" or "name[] = "text"" definitions."""
    named = {}
    for k in range(2, len(tokens) - 1):
        if tokens[k].kind != "str" or tokens[k - 1].text != "=":
            continue
        j = k - 2
        if tokens[j].text == "]" and j >= 2 and tokens[j - 1].text == "[":
            j -= 2
        if tokens[j].kind == "id" and tokens[k + 1].text == ";":
            named[tokens[j].text] = tokens[k]
    return named


def texts_of_file(path, rel, indirect, constants):
    with open(path, encoding="utf-8") as f:
        tokens = tokenize(f.read())
    found = []

    def literals(a, b, plural_call):
        lits = [k for k in range(a, b) if tokens[k].kind == "str"]
        for idx, k in enumerate(lits):
            plural = plural_call and idx == 1
            if (k >= 2 and tokens[k - 1].text == "=" and tokens[k - 2].kind == "id"
                    and tokens[k - 2].text in PLURAL_VARIABLES):
                plural = True
            found.append(Text(tokens[k].text, plural, "%s:%d" % (rel, tokens[k].line)))
        return len(lits)

    for k, t in enumerate(tokens):
        if t.kind != "id":
            continue
        nxt = tokens[k + 1] if k + 1 < len(tokens) else None
        if nxt is None:
            continue
        if t.text in TRANSLATING_CALLS or t.text in CALLEE_TRANSLATES:
            if nxt.text != "(":
                continue
            end = _matching(tokens, k + 1, "(", ")")
            count = literals(k + 2, end, t.text == "UTL_translate_plural")
            # A definition or declaration ("std::string tr(const char* e)")
            # is not a call.
            prev = tokens[k - 1] if k > 0 else None
            is_definition = prev is not None and (prev.kind == "id" or prev.text in ("*", "&", ">"))
            if count == 0 and not is_definition and t.text in TRANSLATING_CALLS:
                # A call on one named text ("tr(k_label)") translates that text.
                arg = tokens[k + 2] if end == k + 3 or (
                    end > k + 3 and tokens[k + 3].text == ",") else None
                if arg is not None and arg.kind == "id" and arg.text in constants:
                    const_rel, const_tok = constants[arg.text]
                    found.append(Text(const_tok.text, False,
                                      "%s:%d" % (const_rel, const_tok.line)))
                else:
                    indirect.append("%s:%d %s(...)" % (rel, t.line, t.text))
        elif t.text in TRANSLATED_TABLES:
            # "name[] = {" starts the table's initializer.
            j = k + 1
            while j < len(tokens) and tokens[j].text in ("[", "]", "="):
                j += 1
            if j < len(tokens) and tokens[j].text == "{" and tokens[k + 1].text == "[":
                literals(j, _matching(tokens, j, "{", "}"), False)
        elif t.text in TRANSLATED_FUNCTIONS and nxt.text == "(":
            close = _matching(tokens, k + 1, "(", ")")
            j = close + 1
            while j < len(tokens) and tokens[j].text not in ("{", ";"):
                j += 1
            if j < len(tokens) and tokens[j].text == "{":
                literals(j, _matching(tokens, j, "{", "}"), False)
    return found


def source_files(root):
    for d in SOURCE_DIRS:
        base = os.path.join(root, d)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(x for x in dirnames if x not in SKIP_DIRS)
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXTS):
                    path = os.path.join(dirpath, name)
                    yield path, os.path.relpath(path, root)


def collect(root):
    texts, indirect = [], []
    constants = {}
    for path, rel in source_files(root):
        with open(path, encoding="utf-8") as f:
            for name, tok in constants_of(tokenize(f.read())).items():
                constants[name] = (rel, tok)
    for path, rel in source_files(root):
        texts += texts_of_file(path, rel, indirect, constants)
    # One entry per text; a text used as a plural form anywhere needs its
    # genitive everywhere.
    merged = {}
    for t in texts:
        if t.text in merged:
            merged[t.text].plural |= t.plural
        else:
            merged[t.text] = t
    return list(merged.values()), indirect


# ---- alerts ----

def _qualified_name(tokens, k):
    """The name called at token k, with its "a::" qualifiers."""
    name = tokens[k].text
    j = k
    while (j >= 3 and tokens[j - 1].text == ":" and tokens[j - 2].text == ":"
           and tokens[j - 3].kind == "id"):
        name = tokens[j - 3].text + "::" + name
        j -= 3
    return name, j


def _split_top(tokens, a, b, sep):
    """[(start, end)] of the parts of tokens[a:b] between top-level `sep`s."""
    parts, depth, start = [], 0, a
    for k in range(a, b):
        t = tokens[k]
        if t.kind != "punct":
            continue
        if t.text in "([{":
            depth += 1
        elif t.text in ")]}":
            depth -= 1
        elif depth == 0 and t.text == sep:
            parts.append((start, k))
            start = k + 1
    parts.append((start, b))
    return parts


def _ternary(tokens, a, b):
    """(question, colon) indices of a top-level "c ? x : y" in tokens[a:b]."""
    depth, question, nested = 0, None, 0
    for k in range(a, b):
        t = tokens[k]
        if t.kind != "punct":
            continue
        if t.text in "([{":
            depth += 1
        elif t.text in ")]}":
            depth -= 1
        elif depth == 0 and t.text == "?":
            if question is None:
                question = k
            else:
                nested += 1
        elif depth == 0 and t.text == ":" and question is not None:
            scope = (k + 1 < b and tokens[k + 1].text == ":") or tokens[k - 1].text == ":"
            if scope:
                continue
            if nested:
                nested -= 1
            else:
                return question, k
    return None


def _function_start(tokens, k):
    """The index of the body brace of the function around token k (0 when
    there is none)."""
    depth, start = 0, 0
    for j in range(k - 1, -1, -1):
        t = tokens[j]
        if t.kind != "punct":
            continue
        if t.text == "}":
            depth += 1
        elif t.text == "{":
            if depth > 0:
                depth -= 1
                continue
            before = tokens[j - 1] if j > 0 else None
            if before is not None and (before.text == ")" or before.text in (
                    "const", "override", "noexcept", "mutable")):
                start = j
    return start


def _expression_text(tokens, a, b):
    return " ".join(t.text if t.kind != "str" else '"..."' for t in tokens[a:b])


def _line_alternatives(tokens, a, b, start, limit):
    """The texts an argument tokens[a:b] can take: a list of alternatives,
    each a list of pieces (kind, text) with kind T, S or V. A variable takes
    the texts given to it in tokens[start:limit] (its function, up to where
    it is read)."""
    while (b - a >= 2 and tokens[a].text == "(" and _matching(tokens, a, "(", ")") == b - 1):
        a, b = a + 1, b - 1
    if a >= b:
        return [[]]
    tern = _ternary(tokens, a, b)
    if tern is not None:
        q, c = tern
        return (_line_alternatives(tokens, q + 1, c, start, limit) +
                _line_alternatives(tokens, c + 1, b, start, limit))
    parts = _split_top(tokens, a, b, "+")
    if len(parts) > 1:
        combos = [[]]
        for pa, pb in parts:
            combos = [x + y for x in combos
                      for y in _line_alternatives(tokens, pa, pb, start, limit)]
        return combos
    first = tokens[a]
    if b - a == 1 and first.kind == "str":
        return [[("S", first.text)]] if first.text else [[]]
    if first.kind == "id":
        # A call: name (possibly qualified) then its argument list.
        j = a
        while j + 3 < b and tokens[j + 1].text == ":" and tokens[j + 2].text == ":":
            j += 3
        if j + 1 < b and tokens[j + 1].text == "(" and _matching(tokens, j + 1, "(", ")") == b - 1:
            name = tokens[j].text
            if name in TRANSLATING_CALLS:
                fa, fb = _split_top(tokens, j + 2, b - 1, ",")[0]
                return [[("T", text) if kind == "S" else (kind, text) for kind, text in alt]
                        for alt in _line_alternatives(tokens, fa, fb, start, limit)]
            if name == "string" and j + 2 == b - 1:
                return [[]]  # std::string()
        if b - a == 1:
            # A local variable: each text given it before, as the texts of
            # that assignment were when it ran.
            found = []
            for k in range(start, limit):
                t = tokens[k]
                if (t.kind == "id" and t.text == first.text and tokens[k + 1].text == "="
                        and tokens[k + 2].text != "=" and tokens[k - 1].text not in (".", ">")):
                    end = k + 2
                    while end < limit and tokens[end].text != ";":
                        end = _matching(tokens, end, "(", ")") if tokens[end].text == "(" else end
                        end += 1
                    found += _line_alternatives(tokens, k + 2, end, start, k)
            if found:
                return found
    return [[("V", _expression_text(tokens, a, b))]]


def _mode_of(tokens, a, b):
    """The highest mode the mode argument tokens[a:b] names (1 when none)."""
    modes = [ALERT_MODES[t.text] for t in tokens[a:b] if t.kind == "id" and t.text in ALERT_MODES]
    modes += [int(t.text) for t in tokens[a:b] if t.kind == "num" and t.text in ("0", "1", "2", "3")]
    return max(modes) if modes else 1


def alerts_of_file(path, rel):
    """[(mode, "file:line", [alternatives of line 1..4])] of the alert calls in a file."""
    with open(path, encoding="utf-8") as f:
        tokens = tokenize(f.read())
    found = []
    for k, t in enumerate(tokens):
        if t.kind != "id" or k + 1 >= len(tokens) or tokens[k + 1].text != "(":
            continue
        name, head = _qualified_name(tokens, k)
        if name not in ALERT_CALLS:
            continue
        prev = tokens[head - 1] if head > 0 else None
        if prev is not None and ((prev.kind == "id" and prev.text not in STATEMENT_KEYWORDS)
                                 or prev.text in ("*", "&", ">")):
            continue  # a definition or declaration
        first, mode_at = ALERT_CALLS[name]
        args = _split_top(tokens, k + 2, _matching(tokens, k + 1, "(", ")"), ",")
        if len(args) < first + 4 or len(args) <= mode_at:
            continue
        start = _function_start(tokens, k)
        lines = [_line_alternatives(tokens, a, b, start, k) for a, b in args[first:first + 4]]
        if not any(kind in "TS" for line in lines for alt in line for kind, _ in alt):
            continue  # passes on an alert raised elsewhere
        found.append((_mode_of(tokens, *args[mode_at]), "%s:%d" % (rel, t.line), lines))
    return found


def alert_records(root):
    out = []
    for path, rel in source_files(root):
        for mode, where, lines in alerts_of_file(path, rel):
            out.append("ALERT %d %s" % (mode, where))
            for n, alternatives in enumerate(lines, 1):
                for alt in alternatives:
                    pieces = []
                    for kind, text in alt:
                        if "\t" in text:
                            raise ValueError("a text holding a tab cannot be listed: %r" % text)
                        pieces.append(kind + ":" + escape(text))
                    out.append("\t".join(["LINE%d" % n] + pieces))
    return out


def escape(text):
    if "\\n" in text or "\\r" in text:
        raise ValueError("a text holding a backslash before n or r cannot be written: %r" % text)
    return text.replace("\r", "\\r").replace("\n", "\\n")


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n")


def read_translation_file(path):
    """The English sides of a translation file's STRING and GENITIVE entries."""
    tables = {"STRING": set(), "GENITIVE": set()}
    with open(path, encoding="utf-8-sig") as f:
        for line in f.read().splitlines():
            stripped = line.lstrip(" \t")
            for kw in tables:
                if stripped.startswith(kw + " ") or stripped.startswith(kw + "\t"):
                    entry = stripped[len(kw) + 1:]
                    if "====" in entry:
                        tables[kw].add(unescape(entry.split("====", 1)[0]))
    return tables


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(__file__), os.pardir))
    ap.add_argument("--check", nargs="+", metavar="FILE")
    ap.add_argument("--indirect", action="store_true")
    ap.add_argument("--alerts", action="store_true")
    ap.add_argument("--where", action="store_true", help="append each text's first source line")
    args = ap.parse_args()

    if args.alerts:
        print("\n".join(alert_records(os.path.abspath(args.root))))
        return 0
    texts, indirect = collect(os.path.abspath(args.root))
    if args.indirect:
        print("\n".join(indirect))
        return 0
    if not args.check:
        for t in texts:
            suffix = "\t" + t.where if args.where else ""
            print("STRING " + escape(t.text) + suffix)
            if t.plural:
                print("GENITIVE " + escape(t.text) + suffix)
        return 0

    status = 0
    wanted = {t.text for t in texts}
    for path in args.check:
        tables = read_translation_file(path)
        name = os.path.basename(path)
        for t in texts:
            if t.text not in tables["STRING"]:
                print("%s: missing STRING %s\t(%s)" % (name, escape(t.text), t.where))
                status = 1
            if t.plural and "Russian" in name and t.text not in tables["GENITIVE"]:
                print("%s: missing GENITIVE %s\t(%s)" % (name, escape(t.text), t.where))
                status = 1
        for e in sorted(tables["STRING"] - wanted):
            print("%s: unused STRING %s" % (name, escape(e)))
    return status


if __name__ == "__main__":
    sys.exit(main())
