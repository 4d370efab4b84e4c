#!/usr/bin/env bash
# Stand-in for the agent's post-mount script, installed as post_mount.py in
# the product family directory; an uninstall runs it with "--purge". Records
# the call and answers as the test set.
source "$(dirname "$(readlink -f "$0")")/lib/standin.sh"
standin_main post_mount.py "$@"
