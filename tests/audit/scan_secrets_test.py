#!/usr/bin/env python3
"""Proves the secrets scan can fail: planted audit folders, each with the exit status and the
lines the scanner must (and must not) print."""
import os
import subprocess
import sys
import tempfile

SCANNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scan_secrets.py")
TOKEN = "3f2a9c0d4b5e6f708192a3b4c5d6e7f8"
QC_SECRET = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90"

CASES = [
    # name, secrets lines, seen lines, expected exit, texts expected in the output
    ("clean", [TOKEN, "hunter22"], ["log info\tAddOnLog: pvr.zelto: logged in as alice"], 0,
     ["0 hits"]),
    ("token in a debug log line", [TOKEN],
     ["log debug\tCCurlFile: opening http://127.0.0.1:1/Items?api_key=" + TOKEN], 1,
     ["seen-1.txt:1 [log debug]", "api_key=<secret>", "1 hits"]),
    ("upper-case token in a notification", [TOKEN],
     ["notification\tZelto PVR\\nkey " + TOKEN.upper()], 1, ["[notification]"]),
    ("quick connect secret in a session file", [QC_SECRET],
     ["file /p/session.json\t{\\n  \"secret\": \"" + QC_SECRET + "\"\\n}"], 1,
     ["[file /p/session.json]"]),
    ("password with a tab in pvrhost output", ["pa\\tss word"],
     ["pvrhost stdout\tuser alice pa\\tss word"], 1, ["[pvrhost stdout]"]),
    ("short and field-name values are not looked for", ["demo", "1", "secret"],
     ["log info\tdemo 1 ?secret=***"], 2, ["2 shorter than 6", "0 hits"]),
    ("nothing recorded", [], [], 2, ["nothing to scan"]),
]


def run_case(name, secrets, seen, expected, texts):
    with tempfile.TemporaryDirectory() as folder:
        if secrets:
            with open(os.path.join(folder, "secrets-1.txt"), "w") as f:
                f.write("".join(line + "\n" for line in secrets))
        if seen:
            with open(os.path.join(folder, "seen-1.txt"), "w") as f:
                f.write("".join(line + "\n" for line in seen))
        result = subprocess.run([sys.executable, SCANNER, folder], capture_output=True,
                                text=True)
    output = result.stdout + result.stderr
    problems = []
    if result.returncode != expected:
        problems.append(f"exit {result.returncode}, expected {expected}")
    problems += [f"missing {text!r}" for text in texts if text not in output]
    for secret in secrets:
        plain = secret.replace("\\t", "\t")
        if len(plain) >= 6 and plain != "secret" and plain.lower() in output.lower():
            problems.append("the scanner printed the secret itself")
    if problems:
        print(f"FAIL {name}: {'; '.join(problems)}\n{output}")
    else:
        print(f"ok   {name}")
    return not problems


def main():
    results = [run_case(*case) for case in CASES]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
