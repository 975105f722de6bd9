#!/usr/bin/python3
"""The README's ```sh code blocks, run in order as a user runs them: from the
project's folder, right after the quick start.

The project's folder is copied (without .git and its build folders) into a
scratch folder, in which `build` is a link to the build under test. Every line
of every ```sh block (a line ending in a backslash goes on with the next) runs
there in order, each in its own `sh -c`; the first one that fails, or prints
an ERROR, fails the test, with its output. Blocks marked ```text (templates,
commands that install) and other languages are not run.

What does not run again is the quick start's set-up and build, which made the
build under test: in the copy, scripts/setup.sh is replaced by a script that
says it was skipped, and stand-ins first on PATH answer exactly
`cmake -S . -B build`, `cmake --build build [-j...]` and
`ctest --test-dir build ...` (the tests that run this one) by saying they were
skipped; any other cmake or ctest command runs the real one. The programs are
not installed for the blocks: `morvalen`, `morvalen-palette` and `morvalen-set` are
stand-ins that fail as a shell does for a missing command, so a block must
name build/morvalen while the README says the programs are there.

Afterwards every picture in doc/ that a block writes must have been remade,
with the same pixels (colours) as the picture in the project.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from osgeo import gdal

from interop_support import rgb_of

gdal.UseExceptions()

STAND_INS = {
    "setup": """#!/bin/sh
echo "scripts/setup.sh $*: skipped by the README test, the build exists"
""",
    "cmake": """#!/bin/sh
case "$*" in
  "-S . -B build"|"--build build"|"--build build -j"*)
    echo "cmake $*: skipped by the README test, the build exists"; exit 0 ;;
esac
exec {real} "$@"
""",
    "ctest": """#!/bin/sh
case "$*" in
  "--test-dir build"*) echo "ctest $*: skipped by the README test, it runs from the tests"; exit 0 ;;
esac
exec {real} "$@"
""",
    "missing": """#!/bin/sh
echo "sh: 1: {name}: not found (not installed: the README test runs the programs from build/)" >&2
exit 127
""",
}


def sh_blocks(readme):
    """The ```sh blocks of the README, each a list of (line number, command)."""
    blocks, block, start = [], None, 0
    lines = open(readme, encoding="utf-8").read().split("\n")
    for number, line in enumerate(lines, 1):
        if block is None:
            if line.strip() == "```sh":
                block = []
        elif line.strip() == "```":
            blocks.append(block)
            block = None
        else:
            if block and block[-1][1].endswith("\\"):
                block[-1] = (block[-1][0], block[-1][1][:-1] + line)
            elif line.strip():
                block.append((number, line))
    if block is not None:
        raise SystemExit(f"{readme}: a ```sh block is not closed")
    return blocks


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the project's folder")
    parser.add_argument("--build", required=True, help="the build folder, holding morvalen and morvalen-palette")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    blocks = sh_blocks(os.path.join(source, "README.md"))
    if not blocks:
        print("FAIL: no ```sh block in README.md")
        return 1

    with tempfile.TemporaryDirectory() as scratch:
        project = os.path.join(scratch, "morvalen")
        shutil.copytree(source, project, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if n == ".git" or
                                                      (folder == source and n.startswith("build"))])
        os.symlink(os.path.abspath(args.build), os.path.join(project, "build"))
        write_script(os.path.join(project, "scripts", "setup.sh"), STAND_INS["setup"])
        stand_ins = os.path.join(scratch, "stand-ins")
        os.mkdir(stand_ins)
        for tool in ("cmake", "ctest"):
            real = shutil.which(tool)
            write_script(os.path.join(stand_ins, tool),
                         STAND_INS[tool].replace("{real}", real if real else "false"))
        for program in ("morvalen", "morvalen-palette", "morvalen-set"):
            write_script(os.path.join(stand_ins, program), STAND_INS["missing"].replace("{name}", program))
        env = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ.get("PATH", ""))

        pictures = {}
        commands = 0
        for block in blocks:
            for number, command in block:
                if "<<" in command:
                    print(f"FAIL README.md:{number}: a here-document; this test runs one line at a time")
                    return 1
                for picture in re.findall(r"\bdoc/[\w.-]+\.png\b", command):
                    pictures[picture] = os.path.getmtime(os.path.join(project, picture))
                r = subprocess.run(["sh", "-c", command], cwd=project, env=env, capture_output=True, text=True,
                                   timeout=600)
                commands += 1
                if r.returncode != 0 or "ERROR" in r.stderr:
                    print(f"FAIL README.md:{number}: exit status {r.returncode}\n$ {command}\n{r.stdout}{r.stderr}")
                    return 1
                print(f"README.md:{number}: ok: {command}")

        failures = 0
        for picture, before in pictures.items():
            remade = os.path.join(project, picture)
            if os.path.getmtime(remade) == before:
                print(f"FAIL {picture}: not remade by the command that says it remakes it")
                failures += 1
                continue
            # In colours, whatever the order of a colour table.
            got, want = rgb_of(remade), rgb_of(os.path.join(source, picture))
            if got.shape != want.shape:
                print(f"FAIL {picture}: remade {got.shape[1::-1]}, the project's is {want.shape[1::-1]}")
                failures += 1
            elif (got != want).any():
                differ = int((got != want).reshape(-1, got.shape[-1]).any(axis=1).sum())
                print(f"FAIL {picture}: {differ} pixels of the remade picture differ from the project's")
                failures += 1
            else:
                print(f"{picture}: remade, the same pixels")
        print(f"{len(blocks)} blocks, {commands} commands, {len(pictures)} pictures; {failures} failed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
