#!/usr/bin/python3
# An Ansible module that runs one form of tlmenu: a choice of a menu, or a fixed entry.
# Check mode asks tlmenu's dry run (-n FORM --json), which plans with the run's own code; a real
# run reports what the run itself did, from the lines it wrote, never from a dry run beforehand,
# so that "changed" is true exactly when a patch was copied or put back.

DOCUMENTATION = r"""
module: tlmenu
short_description: Install or restore sound card patches with tlmenu
description:
  - Runs one choice of one tlmenu menu (O(menu) and O(choice), the command line's keys) or one
    fixed entry (O(form)), as C(tlmenu MENU CHOICE) or C(tlmenu S) would.
  - In check mode it runs C(tlmenu -n ... --json) and reports changed when the plan installs or
    restores anything; a refusal or a stop that the dry run foresees fails the task.
  - With diff the plan's lines (check mode) or the run's own lines are the diff.
  - Any exit status of tlmenu other than 0 fails the task with tlmenu's own message.
options:
  menu:
    description: The menu's key (0-9, A-O).
    type: str
  choice:
    description: The choice's key (0-9, A-O); 0 puts the menu's patches back.
    type: str
  form:
    description: A fixed entry. S installs every collection patch, R puts every backup back,
      P and Q prepare the patches for games or for ORBITA 3.xx.
    type: str
    choices: [S, R, P, Q]
  timbrex:
    description: The collection directory (TIMBREX).
    type: path
    required: true
  wavehome:
    description: The sound card's directory (WAVEHOME), which holds midi/.
    type: path
    required: true
  binary:
    description: The tlmenu program to run.
    type: path
    default: tlmenu
"""

EXAMPLES = r"""
- name: Bright pianos
  tlmenu: {menu: "0", choice: "1", timbrex: /srv/patches, wavehome: /home/me/sound}
- name: Every original back
  tlmenu: {form: R, timbrex: /srv/patches, wavehome: /home/me/sound}
"""

RETURN = r"""
plan:
  description: In check mode, the dry run's document (steps, summary, status).
  type: dict
  returned: check mode
lines:
  description: What the run wrote for each patch it copied, restored or passed over.
  type: list
  returned: when run
"""

import json

from ansible.module_utils.basic import AnsibleModule

KEYS = "0123456789ABCDEFGHIJKLMNO"
# The lines a run writes for the patches it changes, in its plain-line log.
CHANGE_STARTS = ("Copying:", "Restoring:")
RUN_STARTS = CHANGE_STARTS + ("Kept ", "Skipped:")


def form_arguments(module):
    params = module.params
    if params["form"]:
        return [params["form"]]
    menu, choice = params["menu"].upper(), params["choice"].upper()
    for name, key in (("menu", menu), ("choice", choice)):
        if len(key) != 1 or key not in KEYS:
            module.fail_json(msg="%s must be one key of 0-9 and A-O, not %r" % (name, key))
    return [menu, choice]


def run_tlmenu(module, arguments):
    environment = {"TIMBREX": module.params["timbrex"], "WAVEHOME": module.params["wavehome"]}
    binary = module.params["binary"]
    if "/" not in binary:
        binary = module.get_bin_path(binary, required=True)
    return module.run_command([binary] + arguments, environ_update=environment)


def own_message(err, out):
    lines = [line for line in err.splitlines() if line.strip()]
    return "\n".join(lines) if lines else out.strip()


def check_mode(module, arguments):
    rc, out, err = run_tlmenu(module, ["-n"] + arguments + ["--json"])
    try:
        plan = json.loads(out)
    except ValueError:
        module.fail_json(msg=own_message(err, out), rc=rc, stdout=out, stderr=err)
    steps = plan.get("steps", [])
    lines = [step["text"] for step in steps
             if step["kind"] not in ("skip", "makeBackupDirectory")]
    changing = [step for step in steps if step["kind"] in ("install", "restore")]
    result = dict(changed=bool(changing), plan=plan, rc=rc, stderr=err)
    if module._diff:
        summary = (plan.get("summary") or {}).get("text", "")
        result["diff"] = dict(prepared="\n".join(lines + ([summary] if summary else [])) + "\n")
    if rc != 0:
        refused = [step["text"] for step in steps if step["kind"] in ("refuse", "stop")]
        module.fail_json(msg="\n".join(refused) or own_message(err, out), **result)
    if plan.get("nothing"):
        module.warn("tlmenu: " + plan["nothing"])
    module.exit_json(**result)


def real_run(module, arguments):
    rc, out, err = run_tlmenu(module, arguments)
    lines = [line.strip() for line in out.splitlines() if line.strip().startswith(RUN_STARTS)]
    changed = any(line.startswith(CHANGE_STARTS) for line in lines)
    result = dict(changed=changed, lines=lines, rc=rc, stderr=err)
    if module._diff:
        result["diff"] = dict(prepared="\n".join(lines) + "\n")
    if rc != 0:
        module.fail_json(msg=own_message(err, out), stdout=out, **result)
    for line in err.splitlines():
        if line.strip():
            module.warn(line)
    module.exit_json(**result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            menu=dict(type="str"),
            choice=dict(type="str"),
            form=dict(type="str", choices=["S", "R", "P", "Q"]),
            timbrex=dict(type="path", required=True),
            wavehome=dict(type="path", required=True),
            binary=dict(type="path", default="tlmenu"),
        ),
        mutually_exclusive=[["form", "menu"], ["form", "choice"]],
        required_together=[["menu", "choice"]],
        required_one_of=[["form", "menu"]],
        supports_check_mode=True,
    )
    arguments = form_arguments(module)
    if module.check_mode:
        check_mode(module, arguments)
    real_run(module, arguments)


if __name__ == "__main__":
    main()
