#!/usr/bin/env python3
"""Resident memory of a process and all its descendants, three ways.

- RSS: the sum of each process's resident size (shared pages counted once per
  process that maps them).
- PSS: the sum of proportional set sizes (shared pages split among every
  process on the machine that maps them, ours or not).
- Unique: the number of distinct physical pages resident in any of the
  processes, times the page size: what the application as a whole occupies.
  It needs the physical frame numbers in /proc/<pid>/pagemap, which only a
  process with CAP_SYS_ADMIN may read; without them it is reported missing.

Usage: process_memory.py ROOT_PID [LABEL]
"""
import os
import struct
import sys

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def resident_mappings(pid):
    """(start, end) of each mapping with resident pages, from smaps."""
    mappings, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                start, end = (int(x, 16) for x in head.split("-"))
                current = (start, end)
            elif head == "Rss:" and current and int(line.split()[1]) > 0:
                mappings.append(current)
    return mappings


def frames_of(pid):
    """Physical frame numbers of the resident pages; None when hidden."""
    frames, seen_nonzero = set(), False
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in resident_mappings(pid):
            pagemap.seek(start // PAGE * 8)
            data = pagemap.read((end - start) // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", data):
                if entry & PRESENT:
                    frame = entry & PFN_MASK
                    seen_nonzero |= frame != 0
                    frames.add(frame)
    return frames if seen_nonzero else None


def rollup(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1]) * 1024
    return values


def main():
    root = int(sys.argv[1])
    label = sys.argv[2] if len(sys.argv) > 2 else "process tree"
    rss = pss = 0
    names, frames, hidden = [], set(), False
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            values = rollup(pid)
            own = frames_of(pid)
        except (OSError, PermissionError):
            continue
        names.append(name)
        rss += values.get("Rss", 0)
        pss += values.get("Pss", 0)
        if own is None:
            hidden = True
        else:
            frames |= own
    unique = "unavailable (needs CAP_SYS_ADMIN)" if hidden else f"{len(frames) * PAGE / 2**20:.0f} MB"
    print(f"{label}: {len(names)} processes ({', '.join(names)}): unique resident pages {unique},"
          f" RSS {rss / 2**20:.0f} MB, PSS {pss / 2**20:.0f} MB"
          f" (PSS / 200 MB of an Electron application = {pss / 2**20 / 200:.2f})")
    if not hidden:
        print(f"summary: idle memory of all the application's processes, unique resident pages: {unique}"
              f" = {len(frames) * PAGE / 2**20 / 170:.2f}x the goal (goal: at most 170 MB)")


if __name__ == "__main__":
    main()
