#!/usr/bin/env bash
# Runs a command with arm64 programs runnable on this x86-64 machine: the
# kernel hands them to qemu-user-static through binfmt_misc (the F flag: the
# emulator is opened now, so it also serves inside chroots). What this script
# mounted or registered it takes back when the command ends, on failure too;
# what the machine had already it leaves as it was. Needs root.
#
#   with-arm64-binfmt.sh COMMAND...
set -euo pipefail

((EUID == 0)) || { echo "with-arm64-binfmt: binfmt_misc needs root" >&2; exit 1; }
command -v update-binfmts >/dev/null && [[ -f /usr/share/binfmts/qemu-aarch64 ]] \
    || { echo "with-arm64-binfmt: no qemu-user-static with binfmt-support (scripts/setup.sh installs them)" >&2; exit 1; }

BINFMT=/proc/sys/fs/binfmt_misc
mounted=0 registered=0

undo() {
    ((registered)) && update-binfmts --disable qemu-aarch64 >/dev/null 2>&1
    ((mounted)) && umount "$BINFMT"
    return 0
}
trap undo EXIT
trap 'exit 143' TERM INT

if [[ ! -e "$BINFMT/register" ]]; then
    mount -t binfmt_misc binfmt_misc "$BINFMT"
    mounted=1
fi

if ! grep -qx enabled "$BINFMT/qemu-aarch64" 2>/dev/null; then
    update-binfmts --enable qemu-aarch64
    registered=1
fi

grep -q '^flags: .*F' "$BINFMT/qemu-aarch64" \
    || { echo "with-arm64-binfmt: qemu-aarch64 is registered without the F flag" >&2; exit 1; }

"$@"
