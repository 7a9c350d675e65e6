#!/usr/bin/env python3
"""The peer of the log view's memory figure: a plain Tk text widget holding the same lines as
logview_bench's "lines" mode, the warnings and errors under two colour tags.

    tk_lines.py COUNT      prints "rss_mb=<resident memory once every line is in>"
"""
import sys
import tkinter

KINDS = [
    ("[INFO ] Performing CMD execute", ()),
    ('[DEBUG] Sending to server: {"msg": "..."}', ()),
    ("[WARNI] WARNING: the image was not found", ("warning",)),
    ("[ERROR] Error in script line 12", ("error",)),
]


def rss_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    count = int(sys.argv[1])
    root = tkinter.Tk()
    root.geometry("800x500")
    text = tkinter.Text(root, wrap="none", undo=False)
    text.pack(fill="both", expand=True)
    text.tag_configure("warning", background="yellow")
    text.tag_configure("error", background="red")
    root.update()
    # One insert call per thousand lines: the figure is the widget's, not Python's loop.
    batch = []
    for i in range(count):
        kind, tags = KINDS[i % 4]
        batch += [f"2026-12-16 09:14:02,118 {kind} #{i}\n", tags]
        if len(batch) >= 2000:
            text.insert("end", *batch)
            batch.clear()
    if batch:
        text.insert("end", *batch)
    text.see("end")
    root.update()
    lines = int(text.index("end-1c").split(".")[0]) - 1
    if lines != count:
        print(f"tk holds {lines} lines, not {count}", file=sys.stderr)
        return 1
    print(f"rss_mb={rss_mb():.1f}")
    root.destroy()
    return 0


if __name__ == "__main__":
    sys.exit(main())
