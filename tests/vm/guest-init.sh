#!/bin/busybox sh
# /init of the test machine. No udev runs here: the kernel's devtmpfs makes
# the device nodes and the test program reads sysfs. The last line on the
# console tells the host how the program ended.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /dev/pts /run
# The updater's download server runs inside the machine, on 127.0.0.1.
ip link set lo up
# Modules the kernel asks for by itself come from busybox.
echo /bin/modprobe >/proc/sys/kernel/modprobe

disks=$(sed -n 's/.*qv\.disks=\([0-9]*\).*/\1/p' /proc/cmdline)
for m in xhci-pci usb-storage uas sd_mod sg crc32c_generic ext4 vfat; do
  modprobe "$m" || echo "vm-init: modprobe $m failed"
done

# The USB disks are ready when each has its sg node and its block device.
i=0
while [ "$(ls /sys/class/scsi_generic 2>/dev/null | wc -l)" -lt "${disks:-0}" ] ||
      [ "$(ls -d /sys/block/sd* 2>/dev/null | wc -l)" -lt "${disks:-0}" ]; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then
    echo "vm-init: only $(ls /sys/class/scsi_generic | wc -l) of $disks disks appeared"
    break
  fi
  usleep 100000
done
echo "vm-init: disks ready after $(cut -d' ' -f1 /proc/uptime) s"

# The test that pulls a disk for good runs after all the others, and the
# whole updates last: they unplug every disk but the gadget drive, as a
# person does who updates one drive.
cd /tmp
filter=$(sed -n 's/.*qv\.filter=\([^ ]*\).*/\1/p' /proc/cmdline)
if [ -n "$filter" ]; then
  /bin/vm_guest_tests --gtest_color=no --gtest_filter="$filter"
  echo "QV-VM-RESULT rc=$?"
  sync
  poweroff -f
fi
/bin/vm_guest_tests --gtest_color=no --gtest_filter='-VmUsbPulled.*:VmUpdate.*'
rc=$?
/bin/vm_guest_tests --gtest_color=no --gtest_filter='VmUsbPulled.*' || rc=$((rc | $?))
/bin/vm_guest_tests --gtest_color=no --gtest_filter='VmUpdate.*' || rc=$((rc | $?))
echo "QV-VM-RESULT rc=$rc"
sync
poweroff -f
