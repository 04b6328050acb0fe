#!/usr/bin/env python3
"""Writes include/veltra/error_codes.h: every native error code the engine raises, with a name,
its message template and the ErrorKind a caller acts on.

Codes are found where the engine's sources (engine/, platform/) write them: a number in the
native-code ranges (10000-10999, 20000-20999, 30000-30999, and the parser codes 2011 and 2156)
outside comments and strings. The message is the text given with the code at the raise site:
a string literal (or a named string constant) right after it, or, when the code is handed to a
helper function or a named integer constant, the text the helper raises with its code
parameter. Numbers in those ranges that are not error codes are listed in NOT_CODES.

Usage: scripts/gen_error_codes.py [--check]   (--check: fail when the header is out of date)
"""
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = os.path.join(ROOT, "include", "veltra", "error_codes.h")
# Messages of codes whose raise site the scan cannot follow (a code kept in a member, passed
# in a struct of codes, or through a callback parameter); each checked by hand.
_WRITE = "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
_TABLE_NAME = "Table name expected, but '%s' found at line %d, column %d"
_INTEGER = "Integer expected, but '%s' found at line %d, column %d"
_LINK = ("Invalid internal file page %d (reached from page %d). Page count: %d. "
         "Probably database is corrupted and needs repair.")
_CYCLE = ("Internal file page chain is damaged: page %d is reached again from page %d. "
          "Probably database is corrupted and needs repair.")
MANUAL = {
    10405: "Ambiguous field reference to '%s'",
    10100: _WRITE, 10152: _WRITE, 10147: _WRITE, 10149: _WRITE, 10164: _WRITE, 10165: _WRITE,
    10354: _WRITE, 10355: _WRITE,
    20154: _LINK, 30384: _LINK, 20302: _CYCLE, 30385: _CYCLE,
    20218: "Table is locked", 20219: "Table is locked", 20220: "Table is locked",
    30158: _INTEGER, 30159: _INTEGER, 30291: _INTEGER, 30292: _INTEGER,
    30182: _TABLE_NAME, 30183: _TABLE_NAME, 30207: _TABLE_NAME, 30217: _TABLE_NAME,
    30231: _TABLE_NAME, 30493: _TABLE_NAME,
    30210: "Quoted password expected (for PASSWORD \\\"passwordData\\\"), but '%s' found at line %d, "
           "column %d",
}
CODE = re.compile(r"(?<![\w.])(2011|2156|[123]0\d{3})(?![\w.'])")
STRING = re.compile(r'"((?:\\.|[^"\\])*)"')
# Numbers in the code ranges that the scan finds but that are no error codes, by file.
NOT_CODES = {
    "engine/query/sql_command.h": {10000},  # a statement's lock wait, in milliseconds
    "engine/storage/database_file_header.h": {10000},  # bytes searched for the signature
    "platform/os/process.h": {10000},  # a reply's timeout, in milliseconds
}


def strip_comments(src):
    out, i, n = [], 0, len(src)
    while i < n:
        if src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif src[i] in "\"'":
            q, j = src[i], i + 1
            while j < n and src[j] != q:
                j += 2 if src[j] == "\\" else 1
            out.append(src[i:j + 1])
            i = j + 1
        else:
            out.append(src[i])
            i += 1
    return "".join(out)


LITERAL = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def blank_strings(s):
    """The text with the insides of string and character literals blanked (same length)."""
    return LITERAL.sub(lambda m: m.group(0)[0] + " " * (len(m.group(0)) - 2) + m.group(0)[-1], s)


def sources():
    files = {}
    for top in ("engine", "platform"):
        for dirpath, dirs, names in os.walk(os.path.join(ROOT, top)):
            dirs.sort()  # the same catalogue on every machine, whatever order the folders come in
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="latin-1") as f:
                        files[os.path.relpath(path, ROOT)] = strip_comments(f.read())
    return files


def string_constants(files):
    consts = {}
    for s in files.values():
        for m in re.finditer(r"\b(\w+)(?:\[\])?\s*=\s*((?:\"(?:\\.|[^\"\\])*\"\s*)+)[;,]", s):
            consts.setdefault(m.group(1), "".join(STRING.findall(m.group(2))))
    return consts


def message_after(text, consts):
    """The message given right after a code argument: `code, "text"` or `code, kText`."""
    m = re.match(r"\s*(?:[:?][^,;]*)?,\s*((?:\"(?:\\.|[^\"\\])*\"\s*)+)", text)
    if m:
        return "".join(STRING.findall(m.group(1)))
    m = re.match(r"\s*(?:[:?][^,;]*)?,\s*([A-Za-z_]\w*)\s*[,)]", text)
    if m and m.group(1) in consts:
        return consts[m.group(1)]
    return None


def split_args(text):
    """Top-level comma-separated parts of an argument list (without its parentheses)."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    return parts


def helper_messages(files, consts):
    """(function name, argument index) -> the message it raises with that integer parameter;
    (function name, None) -> the message of its first such parameter."""
    helpers = {}
    head = re.compile(r"(?:(?:\b|::)(\w+)|\bauto\s+(\w+)\s*=\s*\[[^\]]*\])\s*"
                      r"\(([^()]*\bint32_t\s+\w+[^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?"
                      r"(?:->[^{;]*)?(?::[^{;]*(?:\{[^{}]*\}[^{;]*)*)?\{")
    for s in files.values():
        for m in head.finditer(s):
            name = m.group(1) or m.group(2)
            depth, j = 1, m.end()
            while j < len(s) and depth:
                depth += {"{": 1, "}": -1}.get(s[j], 0)
                j += 1
            body = s[m.end():j]
            for index, arg in enumerate(split_args(m.group(3))):
                pm = re.search(r"\bint32_t\s+(\w+)\s*(?:=[^,]*)?$", arg.strip())
                if not pm:
                    continue
                param = pm.group(1)
                found = None
                r = re.search(r"EZDBException\(\s*" + param + r"\b", body)
                if r:
                    found = message_after(body[r.end():], consts)
                if found is None:
                    # A helper that passes its code on to another helper.
                    r = re.search(r"(\w+)\s*\(((?:[^();]|\([^()]*\))*?)\b" + param + r"\b", body)
                    if r and r.group(1) not in ("if", "while", "for", "switch", "return"):
                        found = ("->", r.group(1), len(split_args(r.group(2))) - 1)
                if found is not None:
                    helpers.setdefault((name, index), found)
                    helpers.setdefault((name, None), found)
    for _ in range(4):
        for k, v in list(helpers.items()):
            if isinstance(v, tuple):
                target = helpers.get((v[1], v[2])) or helpers.get((v[1], None))
                if isinstance(target, str):
                    helpers[k] = target
    return {k: v for k, v in helpers.items() if isinstance(v, str)}


def scan(files):
    """Code -> list of (file, message or None)."""
    consts = string_constants(files)
    helpers = helper_messages(files, consts)
    found = collections.defaultdict(list)

    def site(code, s, b, start, end, path, depth=0):
        msg = message_after(s[end:b.find(";", end)], consts)
        if msg is None:
            before = b[max(0, start - 300):start]
            call = re.search(r"(\w+)\s*\(((?:[^()]|\([^()]*\))*)$", before)
            if call:
                index = len(split_args(call.group(2))) - 1
                msg = helpers.get((call.group(1), index)) or helpers.get((call.group(1), None))
        if msg is None:
            # A set of codes for reading or writing a stored definition.
            init = re.search(r"\b(k\w*(Write|Read)\w*)\s*\{[^{}]*$", b[max(0, start - 400):start])
            if init:
                msg = helpers.get(("WriteToStream" if init.group(2) == "Write" else "ReadFromStream", None))
        if msg is None and depth == 0:
            # A named constant or variable: the messages of the places that use it (in this
            # file first, then anywhere).
            stmt_start = max(b.rfind(";", 0, start), b.rfind("{", 0, start), b.rfind("}", 0, start))
            assigns = [a for a in re.finditer(r"\b(\w+)\s*(?<![=!<>])=(?!=)", b[stmt_start + 1:start])]
            m = assigns[-1] if assigns else None
            if m and m.group(1) != "return":
                name = m.group(1)
                for other_path in [path] + [p for p in files if p != path]:
                    os_, ob = files[other_path], blanks[other_path]
                    for use in re.finditer(r"\b" + name + r"\b", ob):
                        if other_path == path and stmt_start < use.start() < start:
                            continue
                        got = site(code, os_, ob, use.start(), use.end(), other_path, 1)
                        if got:
                            msg = got
                            break
                    if msg is not None or name.startswith(("not_", "bad_", "code")):
                        break
        return msg

    blanks = {p: blank_strings(t) for p, t in files.items()}
    for path, s in files.items():
        b = blanks[path]
        for m in CODE.finditer(b):
            code = int(m.group(1))
            if code in NOT_CODES.get(path, ()):
                continue
            found[code].append((path, site(code, s, b, m.start(), m.end(), path)))
    return found


KIND_RULES = [
    ("kWrongPassword", r"incorrect password|password is invalid"),
    ("kDiskFull", r"not enough free space"),
    ("kLocked", r"\blocked\b|\bis in use\b|open by another|open exclusively|File area is Locked"),
    ("kConstraint", r"violated|Duplicate found|cannot be null"),
    ("kDamaged", r"corrupt|damaged|checksum|crc|invalid page|invalid pageno|signature|bad page|"
                 r"broken|wrong page type|invalid .*page"),
    ("kNotFound", r"not found|does not exist|cannot find|not exist"),
]


def kind_of(message):
    if re.search(r"\bexpected\b", message):  # a parse error that names what it wanted
        return "kOther"
    for kind, rule in KIND_RULES:
        if re.search(rule, message, re.IGNORECASE):
            return kind
    return "kOther"


def name_of(message, code, helper_free):
    words = re.sub(r"%[-.0-9]*[a-zA-Z]", " ", message)
    words = re.findall(r"[A-Za-z0-9]+", words)
    name = "".join(w[:1].upper() + w[1:] for w in words[:7]) or "Code"
    if name[0].isdigit():
        name = "E" + name
    return name


def c_string(s):
    """`s` is already the inside of a C string literal (escapes as the source wrote them)."""
    return '"' + s + '"'

def render(found):
    entries = []
    for code in sorted(found):
        msgs = [m for _, m in found[code] if m]
        # A sentence (or a format) over a bare identifier that a scan may take for a message;
        # then the most used; then the first in text order, so every machine writes the same.
        counts = collections.Counter(msgs)
        msg = (max(counts, key=lambda m: ((" " in m or "%" in m), counts[m], -msgs.index(m)))
               if msgs else MANUAL.get(code, ""))
        entries.append((code, msg))
    names = collections.Counter(name_of(m, c, True) for c, m in entries)
    lines = [
        "/// @file error_codes.h",
        "/// @brief Every native error code of the engine, with a name, its message and its kind.",
        "///",
        "/// Generated by scripts/gen_error_codes.py from the engine's raise sites; a test keeps it",
        "/// complete. Each raise site has its own code, so two codes may share a message. A message",
        "/// is a template: `%s` and `%d` are filled in when the error is raised, and the text then",
        "/// ends in \" - Native error: \" and the code.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        '#include "veltra/error.h"',
        '#include "veltra/export.h"',
        "",
        "namespace veltra {",
        "",
        "/// One native error code.",
        "struct ErrorCodeInfo {",
        "  std::int32_t code;     ///< the native code (Error::NativeCode)",
        "  const char* name;      ///< the constant's name in veltra::codes, without its k",
        "  const char* message;   ///< the message template, in English",
        "  ErrorKind kind;        ///< the kind an Error with this code has",
        "};",
        "",
        "/// The native codes as named constants.",
        "namespace codes {",
    ]
    named = []
    for code, msg in entries:
        base = name_of(msg, code, True)
        name = base if names[base] == 1 else f"{base}{code}"
        named.append((code, name, msg))
        doc = msg.replace("\\", "\\\\").replace("<", "\\<").replace(">", "\\>")
        lines.append(f"inline constexpr std::int32_t k{name} = {code};  ///< {doc}")
    lines += ["}  // namespace codes", "", "/// Every native code, in ascending order.",
              "inline constexpr ErrorCodeInfo kErrorCodes[] = {"]
    for code, name, msg in named:
        lines.append(f"    {{{code}, {c_string(name)}, {c_string(msg)}, ErrorKind::{kind_of(msg)}}},")
    lines += [
        "};",
        "",
        "/// The number of entries of kErrorCodes.",
        "inline constexpr std::size_t kErrorCodeCount = sizeof(kErrorCodes) / sizeof(kErrorCodes[0]);",
        "",
        "/// The entry of `code`, or nullptr when the engine has no such code.",
        "VELTRA_API const ErrorCodeInfo* FindErrorCode(std::int32_t code) noexcept;",
        "",
        "}  // namespace veltra",
        "",
    ]
    return "\n".join(lines)


def main():
    text = render(scan(sources()))
    if "--check" in sys.argv:
        with open(HEADER, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("include/veltra/error_codes.h is out of date: run scripts/gen_error_codes.py")
        return
    with open(HEADER, "w", encoding="utf-8") as f:
        f.write(text)
    missing = sum(1 for line in text.splitlines() if line.endswith(', "", ErrorKind::kOther},'))
    print(f"wrote {HEADER}: {text.count('ErrorKind::k') - 8} codes, {missing} without a message")


if __name__ == "__main__":
    main()
