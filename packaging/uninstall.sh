#!/bin/sh
# Removes the per-user Dorvel installation: every version under
# ~/.local/lib/dorvel, the ~/.local/bin/dorvel link, the desktop entry and
# icons the installer put in place, and the start-at-login entry. Settings,
# history and models stay unless --purge is given.
set -eu

APP_ID='app.dorvel.Dorvel'

usage() {
  cat <<EOF
Usage: $0 [--purge]
Removes Dorvel from ~/.local for $(id -un).
  --purge   also remove the settings, the history and the downloaded models
EOF
}

purge=false
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --purge) purge=true ;;
  '') ;;
  *) usage >&2; exit 2 ;;
esac

say() { printf '%s\n' "$*"; }
die() { printf 'Dorvel uninstaller: %s\n' "$*" >&2; exit 1; }

[ -n "${HOME:-}" ] && [ "${HOME#/}" != "$HOME" ] || die "HOME is not set to an absolute path"
ROOT="$HOME/.local/lib/dorvel"
MANIFEST="$ROOT/installed-files"
case "${XDG_DATA_HOME:-}" in
  /*) DATA_HOME=$XDG_DATA_HOME ;;
  *) DATA_HOME="$HOME/.local/share" ;;
esac
case "${XDG_CONFIG_HOME:-}" in
  /*) CONFIG_HOME=$XDG_CONFIG_HOME ;;
  *) CONFIG_HOME="$HOME/.config" ;;
esac

[ -d "$ROOT" ] || die "Dorvel is not installed for $(id -un): $ROOT does not exist"

# A running Dorvel keeps working until it quits; it just cannot start again.
for exe in /proc/[0-9]*/exe; do
  target=$(readlink "$exe" 2>/dev/null) || continue
  case "$target" in
    "$ROOT"/*)
      say "Note: Dorvel is still running; quit it from its tray menu."
      break
      ;;
  esac
done

# Installed files now; the folders the installer created once everything,
# $ROOT included, is gone: deepest first, each only while nothing else lives
# in it.
created_dirs=
if [ -f "$MANIFEST" ]; then
  while IFS= read -r line; do
    path=${line#* }
    case "$line" in
      'link '*)
        # Only our own link: the user may have put something else there since.
        case "$(readlink "$path" 2>/dev/null || true)" in
          *lib/dorvel/*) rm -f "$path" ;;
        esac
        ;;
      'file '*) rm -f "$path" ;;
    esac
  done <"$MANIFEST"
  created_dirs=$(grep '^dir ' "$MANIFEST" | cut -c5- | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-)
fi

# The start-at-login entry Dorvel wrote, when it starts this installation.
autostart="$CONFIG_HOME/autostart/$APP_ID.desktop"
if [ -f "$autostart" ] && grep -q '^Exec=.*\.local/lib/dorvel/' "$autostart"; then
  rm -f "$autostart"
fi

rm -rf "$ROOT"
if [ -n "$created_dirs" ]; then
  printf '%s\n' "$created_dirs" | while IFS= read -r dir; do rmdir "$dir" 2>/dev/null || true; done
fi
say "Dorvel is removed."

if $purge; then
  rm -rf "$DATA_HOME/$APP_ID"
  say "Its settings, history and models are removed too."
else
  if [ -d "$DATA_HOME/$APP_ID" ]; then
    say "Your settings, history and models stay in $DATA_HOME/$APP_ID (remove them with --purge)."
  fi
fi
