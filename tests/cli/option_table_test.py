#!/usr/bin/env python3
"""The options the command line's parser takes, from its option table, are the ones its usage,
its manual page and its bash completion offer: none missing from one of them, none left over
after a change.

    option_table_test.py CLI OPTION_TABLE_DUMP SOURCE_DIR
"""
import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"--[a-z][a-z-]*[a-z]")


def main():
    cli, dump, source = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    table = {}
    for line in subprocess.run([dump], capture_output=True, text=True, check=True).stdout.splitlines():
        name, letter, value, commands = (line.split(" ") + [""])[:4]
        table[name] = (letter, value, set(commands.split(",")) - {""})
    parser = set(table)
    usage_text = subprocess.run([cli, "--help"], capture_output=True, text=True, check=True).stdout
    manual_text = (source / "dist/moheng-dircmp-cli.1.in").read_text().replace("\\-", "-")
    completion_text = (source / "dist/moheng-dircmp-cli.bash-completion").read_text()
    if len(parser) < 10:
        print(f"found only {sorted(parser)} in the option table: has its shape changed?")
        return 1
    failed = False

    def fail(message):
        nonlocal failed
        failed = True
        print(message)

    for name, text in (("usage", usage_text), ("manual page", manual_text),
                       ("completion", completion_text)):
        offered = set(OPTION.findall(text))
        missing, extra = parser - offered, offered - parser
        if missing or extra:
            fail(f"{name}: missing {sorted(missing)}, not taken by the parser {sorted(extra)}")

    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
