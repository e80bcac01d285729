#!/usr/bin/env bash
# Installs the Debian packages of tools/debian-packages.txt that are missing;
# with --m32 also what the 32-bit build needs (tools/debian-packages-m32.txt and
# the i386 libfdt).  Needs root when anything is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/debian-packages.txt")
m32=false
if [[ "${1:-}" == "--m32" ]]; then
  m32=true
  lists+=("$here/debian-packages-m32.txt")
fi

# The 32-bit build's libfdt lives here (the m32 preset's TP_LIBFDT_ROOT).
i386_root=/opt/tidepool-i386

missing=()
for list in "${lists[@]}"; do
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$list"
done
export DEBIAN_FRONTEND=noninteractive
if $m32 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture"
  dpkg --add-architecture i386
  need_update=true
fi
if ((${#missing[@]})) || [[ -n "${need_update:-}" ]] ||
   { $m32 && [[ ! -f $i386_root/usr/lib/i386-linux-gnu/libfdt.a ]]; }; then
  apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's libfdt-dev of one architecture removes the other's, so the i386
# static library and headers are unpacked from the package into a folder of
# their own; the 64-bit libfdt-dev stays installed.
if $m32 && [[ ! -f $i386_root/usr/lib/i386-linux-gnu/libfdt.a ]]; then
  echo "unpacking libfdt-dev:i386 into $i386_root"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  chmod 0777 "$work"  # apt's download user writes here
  (cd "$work" && apt-get download -qq libfdt-dev:i386)
  dpkg-deb -x "$work"/libfdt-dev_*_i386.deb "$work/root"
  mkdir -p "$i386_root"
  rm -f "$work"/root/usr/lib/i386-linux-gnu/libfdt.so  # static only: the .so it names is not there
  cp -a "$work/root/usr" "$i386_root/"
fi
