#!/usr/bin/python3
# An Ansible facts module from tlmenu --status --json: which choice of each menu is in effect,
# and whether P and Q are prepared. It only looks, in check mode too.

DOCUMENTATION = r"""
module: tlmenu_facts
short_description: Which choice of each tlmenu menu is in effect
description:
  - Reads C(tlmenu --status --json) and sets the fact C(tlmenu) with, per menu key, its name,
    the keys of the choices in effect and whether it is mixed; per preparation (P, Q) whether
    it holds; the directories judged; and the whole document under C(status).
options:
  timbrex: {description: The collection directory (TIMBREX)., type: path, required: true}
  wavehome: {description: The sound card's directory (WAVEHOME)., type: path, required: true}
  binary: {description: The tlmenu program to run., type: path, default: tlmenu}
"""

EXAMPLES = r"""
- tlmenu_facts: {timbrex: /srv/patches, wavehome: /home/me/sound}
- debug: {msg: "{{ ansible_facts.tlmenu.menus['0'].in_effect }}"}
"""

import json

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(
        argument_spec=dict(
            timbrex=dict(type="path", required=True),
            wavehome=dict(type="path", required=True),
            binary=dict(type="path", default="tlmenu"),
        ),
        supports_check_mode=True,
    )
    binary = module.params["binary"]
    if "/" not in binary:
        binary = module.get_bin_path(binary, required=True)
    environment = {"TIMBREX": module.params["timbrex"], "WAVEHOME": module.params["wavehome"]}
    rc, out, err = module.run_command([binary, "--status", "--json"], environ_update=environment)
    # 65: a menu could not be judged; the rest of the document still holds.
    if rc not in (0, 65):
        module.fail_json(msg=err.strip() or out.strip(), rc=rc)
    status = json.loads(out)
    menus = {}
    for menu in status["menus"]:
        menus[menu["key"]] = dict(
            name=menu["name"],
            in_effect=[choice["key"] for choice in menu["inEffect"]],
            mixed=menu["mixed"],
            unknown=menu["unknown"],
        )
    prepared = {state["key"]: state["prepared"] for state in status["prepared"]}
    if rc == 65:
        module.warn(err.strip())
    facts = dict(menus=menus, prepared=prepared, directories=status["directories"], status=status)
    module.exit_json(changed=False, ansible_facts=dict(tlmenu=facts))


if __name__ == "__main__":
    main()
