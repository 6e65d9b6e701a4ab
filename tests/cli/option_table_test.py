#!/usr/bin/env python3
"""The options the command line's parser takes are the ones its usage, its manual page and
its bash completion offer: none missing from one of them, none left over after a change.

    option_table_test.py CLI SOURCE_DIR
"""
import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"--[a-z][a-z-]*[a-z]")


def main():
    cli, source = sys.argv[1], Path(sys.argv[2])
    parser = set(re.findall(r'arg == "(--[a-z][a-z-]*)"', (source / "app/cli_main.cpp").read_text()))
    usage = set(OPTION.findall(subprocess.run([cli, "--help"], capture_output=True, text=True,
                                              check=True).stdout))
    manual = set(OPTION.findall((source / "dist/moheng-dircmp-cli.1.in").read_text().replace("\\-", "-")))
    completion = set(OPTION.findall((source / "dist/moheng-dircmp-cli.bash-completion").read_text()))
    if len(parser) < 10:
        print(f"found only {sorted(parser)} in the parser: has its shape changed?")
        return 1
    failed = False
    for name, offered in (("usage", usage), ("manual page", manual), ("completion", completion)):
        missing, extra = parser - offered, offered - parser
        if missing or extra:
            failed = True
            print(f"{name}: missing {sorted(missing)}, not taken by the parser {sorted(extra)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
