#!/usr/bin/env python3
"""The Ansible modules of contrib/ansible, run for real by ansible-playbook on localhost
(connection: local, no ssh, no network) over a fixture sound directory:

  check mode changes nothing and reports what it would change, with the plan's lines as the diff;
  the first run reports changed and installs; the second reports ok and changes nothing;
  tlmenu_facts tells the choice in effect;
  a refused patch fails the task, in check mode and in the run, with tlmenu's own message.

Usage: ansible_test.py TLMENU_BINARY SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

BINARY, SOURCE = sys.argv[1], sys.argv[2]
OLD, NEW = 600000000, 1000000000
failures = []


def expect(holds, what):
    if not holds:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def write(path, text, stamp=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if stamp is not None:
        os.utime(path, (stamp, stamp))


def snapshot(root):
    files = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            data = open(path, "rb").read() if os.path.isfile(path) else None
            files[os.path.relpath(path, root)] = (info.st_mode, info.st_mtime_ns, data)
    return files


def playbook(work, name, task, check=False):
    """Runs one task on localhost; gives its registered result (ansible-core has no JSON output
    of its own, so a second task writes it down, in check mode too)."""
    book = os.path.join(work, name + ".yml")
    saved = os.path.join(work, name + ".json")
    with open(book, "w") as f:
        f.write("- hosts: localhost\n  connection: local\n  gather_facts: false\n  tasks:\n"
                "    - " + task + "\n"
                "      register: result\n      ignore_errors: true\n"
                "    - copy: {content: '{{ result | to_json }}', dest: '" + saved + "'}\n"
                "      check_mode: false\n")
    env = dict(os.environ,
               ANSIBLE_LIBRARY=os.path.join(SOURCE, "contrib", "ansible"),
               ANSIBLE_HOME=os.path.join(work, "ansible-home"),
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-tmp"),
               ANSIBLE_PYTHON_INTERPRETER="/usr/bin/python3",
               ANSIBLE_NOCOLOR="1",
               ANSIBLE_RETRY_FILES_ENABLED="0")
    command = ["ansible-playbook", "-i", "localhost,", book] + (["--check", "--diff"] if check else [])
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if not os.path.exists(saved):
        print(done.stdout, done.stderr, file=sys.stderr)
        raise SystemExit("ansible-playbook ran no task: exit %d" % done.returncode)
    with open(saved) as f:
        result = json.load(f)
    result["output"] = done.stdout
    return result


def main():
    if shutil.which("ansible-playbook") is None:
        print("ansible-playbook not found: install ansible-core (scripts/test.sh does)")
        return 77
    with tempfile.TemporaryDirectory(prefix="tlmenu-ansible-") as work:
        timbrex, wavehome = os.path.join(work, "timbrex"), os.path.join(work, "wavehome")
        midi = os.path.join(wavehome, "midi")
        write(os.path.join(timbrex, "tonedex", "0pats.ini"),
              "#*Pianos*Factory pianos*Bright pianos\r\nGrand*ACPIANO*BRIGHT\r\n"
              "Honky-tonk*HONKY*_\r\n")
        write(os.path.join(timbrex, "tonedex", "1pats.ini"), "#*Organs*Factory*Church\r\nx*ORGAN1*_\r\n")
        for name in ("BRIGHT", "HONKY", "ORGAN1"):
            write(os.path.join(timbrex, name + ".pat"), "new " + name, NEW)
        for name in ("acpiano", "honky", "organ1"):
            write(os.path.join(midi, name + ".pat"), "old " + name, OLD)
        # Something else holds ORGAN1's backup name: its install is passed over.
        os.makedirs(os.path.join(midi, "backup", "organ1.pat"))
        where = "timbrex: %s, wavehome: %s, binary: %s" % (timbrex, wavehome, BINARY)
        choice = "tlmenu: {menu: '0', choice: 1, %s}" % where

        before = snapshot(work + "/wavehome")
        result = playbook(work, "check", choice, check=True)
        expect(result.get("changed") is True and not result.get("failed"), "check mode reports changed")
        expect(snapshot(work + "/wavehome") == before, "check mode changes nothing")
        diff = json.dumps(result.get("diff", "")) + result["output"]
        expect("install BRIGHT as ACPIANO" in diff and "install HONKY as HONKY" in diff,
               "check mode shows the plan's lines as the diff: " + diff)

        result = playbook(work, "first", choice)
        expect(result.get("changed") is True and not result.get("failed"), "the first run reports changed")
        expect(open(os.path.join(midi, "acpiano.pat")).read() == "new BRIGHT", "the first run installs")
        expect(open(os.path.join(midi, "backup", "acpiano.pat")).read() == "old acpiano",
               "the first run backs the original up")

        after = snapshot(work + "/wavehome")
        result = playbook(work, "second", choice)
        expect(result.get("changed") is False and not result.get("failed"), "the second run reports ok")
        expect(snapshot(work + "/wavehome") == after, "the second run changes nothing")
        result = playbook(work, "check-again", choice, check=True)
        expect(result.get("changed") is False, "check mode after the run reports ok")

        facts = playbook(work, "facts", "tlmenu_facts: {%s}" % where)
        menus = facts.get("ansible_facts", {}).get("tlmenu", {}).get("menus", {})
        expect(menus.get("0", {}).get("in_effect") == ["1"], "the facts tell choice 1 of menu 0: %r" % menus)

        refused = "tlmenu: {menu: '1', choice: '1', %s}" % where
        before = snapshot(work + "/wavehome")
        result = playbook(work, "refused-check", refused, check=True)
        expect(result.get("failed") is True and "keep ORGAN1: backup name in use" in result.get("msg", ""),
               "check mode fails on a foreseen refusal: %r" % result.get("msg"))
        expect(snapshot(work + "/wavehome") == before, "a failed check mode changes nothing")
        result = playbook(work, "refused", refused)
        expect(result.get("failed") is True and "backup name in use" in result.get("msg", ""),
               "a refused patch fails the task with tlmenu's message: %r" % result.get("msg"))
        expect(open(os.path.join(midi, "organ1.pat")).read() == "old organ1", "the refused patch stays")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
