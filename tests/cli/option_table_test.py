#!/usr/bin/env python3
"""The options the command line's parser takes, from its option table, are the ones its usage,
its manual page and its bash completion offer: none missing from one of them, none left over
after a change; the short forms are the same everywhere; and the completion offers each
command the options that apply to it and skips the value of each option that takes one.

    option_table_test.py CLI OPTION_TABLE_DUMP SOURCE_DIR
"""
import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"--[a-z][a-z-]*[a-z]")
SHORT = re.compile(r"(?<![\w-])-[A-Za-z]\b")


def short_forms(text, pattern):
    """The pairs (short form, long option) of the sentence that pattern finds in text."""
    found = re.search(pattern, text, re.DOTALL)
    if not found:
        return None
    return list(zip(SHORT.findall(found.group(1)), OPTION.findall(found.group(2))))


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

    shorts = sorted((f"-{letter}", name) for name, (letter, _, _) in table.items() if letter != "-")
    for name, pairs in (("usage", short_forms(usage_text, r"(-[A-Za-z](?:\s+-[A-Za-z])*)\s+are\s+(.*?), and may be joined")),
                        ("manual page", short_forms(manual_text, r"The short forms(.*?)stand for(.*?);"))):
        if pairs is None or sorted(pairs) != shorts:
            fail(f"{name}: short forms {pairs}, the parser's {shorts}")

    # The completion: the options each command is offered, and the options whose value it skips.
    offered_everywhere = set(OPTION.findall(re.search(r'local options="([^"]*)"', completion_text).group(1)))
    per_command = {command: set(OPTION.findall(options)) for command, options in
                   re.findall(r'^\s*([a-z]+)\) options\+="([^"]*)"', completion_text, re.MULTILINE)}
    commands = set().union(*(applies for _, _, applies in table.values()))
    for command in sorted(commands):
        offered = offered_everywhere | per_command.get(command, set())
        applies = {name for name, (_, _, where) in table.items() if command in where}
        if offered != applies:
            fail(f"completion for {command}: offers {sorted(offered - applies)} that do not apply, "
                 f"lacks {sorted(applies - offered)}")
    skipped = re.search(r"^\s*(--[^)]*)\) \(\(i\+\+\)\)", completion_text, re.MULTILINE)
    skipped = set(OPTION.findall(skipped.group(1))) if skipped else set()
    needed = {name for name, (_, value, _) in table.items() if value == "needed"}
    if skipped != needed:
        fail(f"completion: skips the value of {sorted(skipped)}, the options that take one {sorted(needed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
