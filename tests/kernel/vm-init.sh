#!/bin/busybox sh
# The guest's first stage, as /init of the initramfs that run-in-vm.sh builds: mounts the
# scratch share and the host's root (read-only) with fresh proc, sys, dev, run and tmp inside
# it, then runs the second stage (vm-guest.sh) there as root, and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "dormane-vm: kernel up"
for m in $(cat /mod/order); do
  insmod "/mod/$m"
done
stop() {
  echo "dormane-vm: $*"
  poweroff -f
}
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 scratch /scratch || stop "no scratch share"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro host /host || stop "no host share"
scratch="$(head -n 1 /scratch/where)"
# The project's folders below /tmp or /var/tmp are held here while fresh ones are mounted
# there, then shown again at their own paths.
sed -n '3,$p' /scratch/where >/kept.in
n=0
while IFS= read -r dir; do
  case "$dir" in
    /tmp/*|/var/tmp/*)
      n=$((n + 1))
      mkdir -p "/kept/$n"
      mount -o bind "/host$dir" "/kept/$n" || stop "cannot hold $dir"
      echo "$n $dir" >>/kept.list ;;
  esac
done </kept.in
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /host/dev/shm
mount -t tmpfs -o mode=0755 tmpfs /host/run
mount -t tmpfs -o mode=1777 tmpfs /host/tmp
mount -t tmpfs -o mode=1777 tmpfs /host/var/tmp
if [ -f /kept.list ]; then
  while read -r n dir; do
    mkdir -p "/host$dir" 2>/dev/null
    mount -o bind "/kept/$n" "/host$dir" || stop "cannot show $dir"
  done </kept.list
fi
# Below /tmp the folder is on the guest's own tmpfs and has to be made; elsewhere the host's
# copy of it (read-only) is the mount point.
mkdir -p "/host$scratch" 2>/dev/null
mount -o bind /scratch "/host$scratch" || stop "cannot mount the scratch folder at $scratch"
echo "dormane-vm: running the second stage"
chroot /host /bin/bash "$(sed -n 2p /scratch/where)" "$scratch/setup"
sync
poweroff -f
