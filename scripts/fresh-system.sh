#!/usr/bin/env bash
# Tries the README's two commands, scripts/run.sh and scripts/test.sh, on a new Debian 12 system:
# a minimal bookworm root with only git, ca-certificates and sudo added, entered with chroot in
# mount and process namespaces of its own. Needs root, debootstrap and Xvfb on this machine.
#   scripts/fresh-system.sh [--user] [--rev REV] WORKDIR
# --user  runs both commands as newcomer, a user in the sudo group (sudo without a password, as
#         nobody can type one here); otherwise as root.
# --rev   the branch or tag to try (HEAD unless given); it is cloned into the new system's home.
# WORKDIR keeps the downloaded system in base/ for the next run; each run copies it to a root of
# its own (root-root or root-user, replaced when it exists) and leaves its logs there and in
# WORKDIR/<who>-*.log. The run in the new system has no LANG or LC_* set, as a minimal system has
# none: scripts/run.sh, then scripts/test.sh, then scripts/test.sh again with LANG=C.UTF-8.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  sed -n '4,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

who=root rev=HEAD work=""
while (($#)); do
  case "$1" in
    --user) who=user ;;
    --rev)
      (($# >= 2)) || usage
      rev="$2"
      shift
      ;;
    -*) usage ;;
    *)
      [[ -z "$work" ]] || usage
      work="$1"
      ;;
  esac
  shift
done
[[ -n "$work" ]] || usage
[[ "$(id -u)" -eq 0 ]] || { echo "fresh-system.sh: needs root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap unshare chroot Xvfb xdotool; do
  command -v "$tool" >/dev/null ||
    { echo "fresh-system.sh: $tool is missing (apt-get install debootstrap xvfb xdotool)" >&2; exit 1; }
done
mkdir -p "$work"
work="$(realpath "$work")"
commit="$(git -C "$here" rev-parse --verify "$rev^{commit}")"

if [[ ! -e "$work/base/.complete" ]]; then
  rm -rf "$work/base"
  debootstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$work/base" \
    http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
    { echo "fresh-system.sh: debootstrap failed; see $work/debootstrap.log" >&2; exit 1; }
  touch "$work/base/.complete"
fi

root="$work/root-$who"
rm -rf "$root"
mkdir "$root"
cp -a "$work/base/." "$root"
rm "$root/.complete"
# What the installer of a new system writes: the release, its updates and its security updates.
cat >"$root/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [[ "$who" == user ]]; then
  person=newcomer home=/home/newcomer
  chroot "$root" useradd -m -s /bin/bash -G sudo "$person"
  echo "$person ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$person"
  chmod 440 "$root/etc/sudoers.d/$person"
else
  person=root home=/root
fi

# The clone comes from a bundle, as from a server.
git -C "$here" bundle create "$root/hinoteku.bundle" "$rev" >/dev/null 2>&1 ||
  { echo "fresh-system.sh: --rev takes a branch, a tag or HEAD" >&2; exit 1; }

# Runs in the new system as the person, from a login shell: what a person types after the clone.
cat >"$root/fresh-check.sh" <<EOF
set -u
cd
git clone -q -n /hinoteku.bundle hinoteku && cd hinoteku && git checkout -q $commit || exit 1
echo "LANG=\${LANG-(unset)} LC_ALL=\${LC_ALL-(unset)} user=\$(id -un)"
seconds() { echo \$((\$(date +%s) - start)); }
start=\$(date +%s)
scripts/run.sh >~/run.log 2>&1 &
pid=\$!
while [ ! -e ~/.window-seen ] && kill -0 \$pid 2>/dev/null; do sleep 1; done
if [ -e ~/.window-seen ]; then
  echo "run.sh: the window came after \$(seconds) s"
  kill \$pid
else
  wait \$pid
  echo "run.sh: ended with \$? after \$(seconds) s and no window; see ~/run.log"
fi
wait \$pid 2>/dev/null
for lang in "" C.UTF-8; do
  start=\$(date +%s)
  log=~/test\${lang:+-\$lang}.log
  if [ -n "\$lang" ]; then LANG=\$lang scripts/test.sh >\$log 2>&1; else scripts/test.sh >\$log 2>&1; fi
  rc=\$?
  echo "test.sh with LANG=\${lang:-(unset)}: exit \$rc after \$(seconds) s; \$(grep -E 'tests passed' \$log | tail -1)"
  grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)\)' \$log
done
exit 0
EOF

# The program of run.sh shows its window on a display of this machine.
rm -f "$work/$who-display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/$who-display" >"$work/$who-xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null' EXIT
for ((i = 0; i < 300; i++)); do
  [[ -s "$work/$who-display" ]] && break
  sleep 0.1
done
display="$(cat "$work/$who-display")"
[[ -n "$display" ]] || { echo "fresh-system.sh: Xvfb did not start" >&2; exit 1; }

# In namespaces of their own, every mount and process of the run ends with it. /tmp is this
# machine's, so that an X server of a test in the new system and one outside never take the same
# display (xvfb-run picks a free one by the lock files in /tmp).
# shellcheck disable=SC2016 # expanded by the inner shell
inner='set -e
r="$1" person="$2" home="$3" display="$4"
mount --rbind /dev "$r/dev"
mount --rbind /sys "$r/sys"
mount --bind /tmp "$r/tmp"
mount -t proc proc "$r/proc"
if [ "$person" = root ]; then
  exec chroot "$r" env -i HOME="$home" USER=root LOGNAME=root TERM=dumb DISPLAY=":$display" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -l /fresh-check.sh
fi
exec chroot "$r" env -i TERM=dumb DISPLAY=":$display" su - "$person" -w DISPLAY -c "bash -l /fresh-check.sh"'
DISPLAY=":$display" unshare --mount --pid --fork bash -c "$inner" inner "$root" "$person" "$home" "$display" \
  > >(tee "$work/$who-summary.log") 2>&1 &
run=$!
# The host sees the window come: it tells the run through a file in the person's home.
while kill -0 "$run" 2>/dev/null && [[ ! -e "$root$home/.window-seen" ]]; do
  if DISPLAY=":$display" xdotool search --onlyvisible --name '^Hinoteku Ver1\.00$' >/dev/null 2>&1; then
    touch "$root$home/.window-seen"
  fi
  sleep 1
done
wait "$run"
for log in run.log test.log test-C.UTF-8.log; do
  [[ ! -e "$root$home/$log" ]] || cp "$root$home/$log" "$work/$who-$log"
done
echo "logs: $work/$who-*.log"
