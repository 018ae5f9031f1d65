#!/bin/sh
# The first process of the power-cut guest: mounts what the kernel needs, then the disk of inputs
# (/dev/vdb, read-only), and runs its guest-run.sh. The guest powers off when that ends, whatever
# happened, so that the host never waits for a guest that hung on an error.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mount -t tmpfs tmp /tmp
mkdir -p /input
modprobe ext4
mount -o ro /dev/vdb /input && sh /input/guest-run.sh
echo "POWER-GUEST-END"
sync
echo o > /proc/sysrq-trigger
sleep 30
