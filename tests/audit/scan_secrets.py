#!/usr/bin/env python3
"""Scans the secrets audit of a test run for leaked secrets.

The folder (ZELTO_SECRETS_AUDIT_DIR of the run) holds
  secrets-<pid>.txt  every secret the simulated server issued or was given, one a line
  seen-<pid>.txt     everything the host showed: "<what>\t<text>" a line
both with backslash, newline, carriage return and tab escaped as \\\\, \\n, \\r, \\t.

A hit is a secret found inside a seen text. Secrets shorter than --min-length (default 6)
are not looked for: short values such as a test password "demo" equal to the user name, or
"1", would hit on ordinary words and numbers. The names of the fields that carry secrets
("secret", "password", "token", ...) are not secrets either, even when a test uses one as a
password: every redacted line ("?secret=***") names them. --allow VALUE skips a further value
known not to be secret. Hex secrets (tokens, keys, Quick Connect secrets) are matched without regard to
case. Hits are reported with their file, line, kind and context, the secret itself replaced by
"<secret>". Exit status: 0 clean, 1 hits, 2 nothing to scan (no secrets or no seen records:
the audit was not wired in) or a usage error.
"""
import argparse
import glob
import os
import re
import sys

NOT_SECRET = {"secret", "password", "passwd", "token", "apikey", "api_key", "accesstoken"}
HEX_RUN = re.compile(r"[0-9A-Fa-f]{6,}")
HEX_ONLY = re.compile(r"[0-9A-Fa-f]+\Z")


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}.get(nxt, "\\" + nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def read_lines(path):
    with open(path, "r", encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, 1):
            yield number, line.rstrip("\n")


def load_secrets(folder, min_length, allowed):
    secrets, short = set(), set()
    for path in sorted(glob.glob(os.path.join(folder, "secrets-*.txt"))):
        for _, line in read_lines(path):
            value = unescape(line)
            if not value or value in allowed or value.lower() in NOT_SECRET:
                continue
            (secrets if len(value) >= min_length else short).add(value)
    return secrets, short


def context(masked, start, length, width=60):
    """The text around a hit; `masked` has every secret of the record replaced by NULs."""
    shown = masked[max(0, start - width):start + length + width]
    shown = re.sub("\0+", "<secret>", shown)
    return shown.replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


class Finder:
    def __init__(self, secrets):
        self.hex = {}  # length -> set of lower-case hex secrets
        self.other = []
        for secret in secrets:
            if HEX_ONLY.match(secret):
                self.hex.setdefault(len(secret), set()).add(secret.lower())
            else:
                self.other.append(secret)
        self.hex_lengths = sorted(self.hex)

    def find(self, text):
        """Yields (start, length) of every secret in text."""
        for run in HEX_RUN.finditer(text):
            lowered = run.group(0).lower()
            for length in self.hex_lengths:
                if length > len(lowered):
                    break
                wanted = self.hex[length]
                for offset in range(len(lowered) - length + 1):
                    if lowered[offset:offset + length] in wanted:
                        yield run.start() + offset, length
        for secret in self.other:
            start = text.find(secret)
            while start >= 0:
                yield start, len(secret)
                start = text.find(secret, start + 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="the audit folder (ZELTO_SECRETS_AUDIT_DIR of the run)")
    parser.add_argument("--min-length", type=int, default=6)
    parser.add_argument("--allow", action="append", default=[], metavar="VALUE")
    parser.add_argument("--max-report", type=int, default=50, help="hits shown in full")
    args = parser.parse_args()

    if not os.path.isdir(args.folder):
        print(f"secrets scan: no audit folder {args.folder}", file=sys.stderr)
        return 2
    secrets, short = load_secrets(args.folder, args.min_length, set(args.allow))
    finder = Finder(secrets)
    records = bytes_scanned = hits = 0
    seen_files = sorted(glob.glob(os.path.join(args.folder, "seen-*.txt")))
    for path in seen_files:
        for number, line in read_lines(path):
            what, _, escaped = line.partition("\t")
            text = unescape(escaped)
            records += 1
            bytes_scanned += len(text.encode("utf-8", errors="replace"))
            found = list(finder.find(text))
            if not found:
                continue
            masked = list(text)
            for start, length in found:
                masked[start:start + length] = "\0" * length
            masked = "".join(masked)
            for start, length in found:
                hits += 1
                if hits <= args.max_report:
                    print(f"LEAK {os.path.basename(path)}:{number} [{unescape(what)}] "
                          f"{context(masked, start, length)}")
    print(f"secrets scan: {len(secrets)} secrets looked for ({len(short)} shorter than "
          f"{args.min_length} characters skipped), {len(seen_files)} seen files, {records} "
          f"records, {bytes_scanned} bytes scanned, {hits} hits")
    if hits:
        return 1
    if not secrets or not records:
        print("secrets scan: nothing to scan; is ZELTO_SECRETS_AUDIT_DIR passed to the run?",
              file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
