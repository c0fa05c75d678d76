# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the firmware boot runners make of a boot's output, without QEMU: the test's report lines,
the client's transcript and its answers, the firmware's crash lines placed in the map file's
functions, and the verdict.

The test prints "E2E: PASS name", "E2E: FAIL name: detail" (with "E2E: MORE name: detail" after
it), "E2E: INFO ...", "E2E: STEP ..." and "E2E: DONE n passed, m failed"; "E2E: INFO TX |...|"
lines (and "TXC |...|", their continuations) carry what the emulated UART transmitted while a
client ran, between "TRANSCRIPT BEGIN client" and "TRANSCRIPT END".
"""

import argparse
import os
import re

PREFIX = "E2E: "
# Terminal control sequences the firmware's console mixes into its output.
ESCAPES = re.compile(r"\x1b(\[[0-9;?=>]*[ -/]*[@-~]|[()][0-9A-Za-z]|[=>78cDEHM])")
# A piece of the transcript of what the emulated UART transmitted while a client ran.
TRANSCRIPT_PIECE = re.compile(r"(TXC?) \|(.*)\|")
# The line of an image's place in memory: "driver image at 0x..., 0x... bytes".
IMAGE_PLACED = re.compile(r"(.*driver image) at (0x\w+), (0x\w+) bytes")


def lines_of(output):
    """The output as plain lines: escapes removed, split at CR and LF."""
    return [line for line in re.split(r"[\r\n]+", ESCAPES.sub("", output)) if line.strip()]


def report_lines(output):
    """The (kind, rest) of each of the test's lines in the output, in order."""
    for line in lines_of(output):
        at = line.find(PREFIX)
        if at >= 0:
            kind, _, rest = line[at + len(PREFIX):].strip().partition(" ")
            yield kind, rest


def add_transcript_piece(transcript, piece):
    """Adds a TX line (a new line of the transcript) or a TXC line (the last one continued), its
    \\xNN escapes decoded."""
    text = re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m[1], 16)), piece[2])
    if piece[1] == "TX" or not transcript:
        transcript.append(text)
    else:
        transcript[-1] += text


def read_info(report, rest):
    """An INFO line: a piece of the transcript, its bounds, or a line printed (and an image's place
    noted)."""
    piece = TRANSCRIPT_PIECE.match(rest)
    if piece:
        add_transcript_piece(report.transcript, piece)
    elif rest.startswith("TRANSCRIPT "):
        if rest.startswith("TRANSCRIPT BEGIN "):
            report.client = rest.split()[2]
    else:
        print(f"  info  {rest}")
        image = IMAGE_PLACED.fullmatch(rest)
        if image:
            report.images[image[1]] = (int(image[2], 16), int(image[3], 16))


def read_report(output):
    """The test's result lines, each PASS, FAIL and INFO line printed as it is read. Returns
    passed and failed (the names), done (the DONE line's counts), last_step, images (name: (base,
    size) of each image an INFO line placed), transcript (the TX lines, joined) and client (the
    name a "TRANSCRIPT BEGIN" line gave, or None)."""
    report = argparse.Namespace(passed=[], failed=[], done=None, last_step=None, images={},
                                transcript=[], client=None)
    for kind, rest in report_lines(output):
        if kind == "PASS":
            report.passed.append(rest)
            print(f"  PASS  {rest}")
        elif kind == "FAIL":
            report.failed.append(rest)
            print(f"  FAIL  {rest}")
        elif kind == "MORE":
            print(f"        {rest}")
        elif kind == "INFO":
            read_info(report, rest)
        elif kind == "STEP":
            report.last_step = rest
        elif kind == "DONE":
            report.done = rest
    return report


def boot_problems(report, exit_code, trouble):
    """What went wrong with the boot itself: trouble, QEMU's status, lines missing or lost."""
    problems = []
    if trouble is not None:
        problems.append(trouble + (f", during: {report.last_step}" if report.last_step else ""))
    elif exit_code != 0:
        problems.append(f"qemu exited with status {exit_code}")
    if report.last_step is None:
        problems.append("the test never printed a line: did the firmware boot it?")
    elif report.done is None:
        problems.append(f"the test did not finish; last step: {report.last_step}")
    else:
        match = re.fullmatch(r"(\d+) passed, (\d+) failed", report.done)
        counted = (len(report.passed), len(report.failed))
        if not match or (int(match[1]), int(match[2])) != counted:
            problems.append(f"the test counted \"{report.done}\", the runner read "
                            f"{counted[0]} passed, {counted[1]} failed: lines were lost")
    return problems


def typed_long_line(line_bytes):
    """The argument of the long echo line of line_bytes (its carriage return included) that the
    test application types: numbered words and Z."""
    words, length = [], len("echo ")
    while length + 6 < line_bytes:
        words.append(f"w{len(words) + 1:03d}")
        length += 5
    return " ".join(words) + " Z"


def shell_answers(shown):
    """What the UEFI Shell must have answered the application's typist."""
    return [
        ("the shell's banner", any("UEFI Interactive Shell v" in l for l in shown)),
        ("the answer to echo", "hi from the emulated UART" in shown),
        ("the answer to ver", sum("UEFI Interactive Shell v" in l for l in shown) >= 2),
        ("the pasted line, whole", typed_long_line(300) in shown),
        ("the prompt after each line", sum(l.startswith("Shell> ") for l in shown) >= 4),
    ]


def grub_answers(shown):
    """What GRUB's command line must have answered: echo hello, echo $grub_platform-$grub_cpu,
    the same again from the history (Up arrow, Enter), a pasted 200-byte echo line and exit."""
    # GRUB wraps a long line at the terminal's width: the pasted answer is looked for with the
    # line breaks taken out.
    joined = "".join(shown)
    return [
        ("GRUB's prompt \"grub> \"", any(l.startswith("grub> ") for l in shown)),
        ("the answer to echo hello", "hello" in shown),
        ("the answer to echo $grub_platform-$grub_cpu (efi-arm)", "efi-arm" in shown),
        ("the same answer again after Up arrow and Enter", shown.count("efi-arm") >= 2),
        ("the pasted 200-byte line, whole", typed_long_line(200) in joined),
        ("the prompt after each line", sum(l.startswith("grub> ") for l in shown) >= 5),
    ]


def menu_answers(shown):
    """What systemd-boot's menu must have shown: both entries' titles, and the second entry's
    marker after Down and Enter."""
    joined = "".join(shown)
    return [
        ("the first entry's title", "First marker entry" in joined),
        ("the second entry's title", "Second marker entry" in joined),
        ("the second entry's marker, after Down and Enter",
         "LegacySerialDxe e2e entry started: second" in joined),
    ]


def linux_answers(shown):
    """What GRUB and the kernel's EFI stub must have written on our port before ExitBootServices:
    the three typed lines at GRUB's prompt, and the stub's lines as it starts and as it leaves
    the firmware."""
    return [
        ("GRUB's prompt with the typed \"linux /vmlinuz ...\"",
         any(l.startswith("grub> linux /vmlinuz ") for l in shown)),
        ("GRUB's prompt with the typed \"initrd /initrd.gz\"", "grub> initrd /initrd.gz" in shown),
        ("GRUB's prompt with the typed \"boot\"", "grub> boot" in shown),
        ("the EFI stub's \"EFI stub: Booting Linux Kernel...\"",
         "EFI stub: Booting Linux Kernel..." in shown),
        ("the EFI stub's \"EFI stub: Exiting boot services...\"",
         "EFI stub: Exiting boot services..." in shown),
    ]


ANSWERS = {"shell": ("the UEFI Shell", shell_answers), "grub": ("GRUB", grub_answers),
           "systemd-boot": ("systemd-boot", menu_answers),
           "grub-linux": ("GRUB and the kernel's EFI stub", linux_answers)}


def check_transcript(client, transcript, answers=None):
    """Prints a client's transcript as a terminal would show it, checks the client's answers
    (ANSWERS' for the client, or the function given), and returns the problems found."""
    shown = [ESCAPES.sub("", line).replace("\r", "") for line in transcript]
    name, listed = ANSWERS[client]
    answers = answers or listed
    print(f"  transcript of {name}, as our port transmitted it:")
    for line in shown:
        print(f"    | {line}")
    problems = []
    for what, holds in answers(shown):
        if holds:
            print(f"  PASS  transcript: {what}")
        else:
            problems.append(f"transcript of {name}: {what} never came (the transcript above is "
                            "what our transmitter sent)")
    return problems


def read_map(path):
    """The functions of an lld-link map file: sorted (RVA, name) pairs, names undecorated."""
    functions = []
    base = None
    with open(path, encoding="latin-1") as f:
        for line in f:
            found = re.search(r"Preferred load address is ([0-9A-Fa-f]+)", line)
            if found:
                base = int(found[1], 16)
            fields = line.split()
            if len(fields) >= 3 and re.fullmatch(r"0001:[0-9A-Fa-f]{8}", fields[0]) \
                    and re.fullmatch(r"[0-9A-Fa-f]{16}", fields[2]) and base is not None:
                name = fields[1]
                if name.startswith("."):
                    continue  # literal pools and other local labels
                if name.startswith("?"):
                    name = name[1:].split("@")[0]
                functions.append((int(fields[2], 16) - base, name))
    return sorted(set(functions))


def function_at(functions, offset):
    """The function holding an image offset, and the offset in it: "Name+0x12", or None."""
    holder = None
    for rva, name in functions:
        if rva > offset:
            break
        holder = (rva, name)
    return None if holder is None else f"{holder[1]}+{offset - holder[0]:#x}"


def crash_lines(output):
    """The firmware's own words about a crash: each line naming an exception, once."""
    return list(dict.fromkeys(l.strip() for l in lines_of(output) if "Exception" in l))


def crash_report(lines, images, functions):
    """The crash lines to print, each followed by where its PC lies: in which of the images
    placed, at what offset, and in the driver image in which function of the map."""
    shown = []
    for line in lines:
        shown.append(f"        {line}")
        pc = re.search(r"PC at (0x[0-9A-Fa-f]+)", line)
        for name, (base, size) in images.items():
            if pc and base <= int(pc[1], 16) < base + size:
                offset = int(pc[1], 16) - base
                where = function_at(functions, offset) if name.endswith("driver image") else None
                shown.append(f"        PC is in the {name}, at +{offset:#x}"
                             + (f", in {where}" if where else ""))
    return shown


def files_kept(ok, log, keep_log, keep_work=False, work_files=()):
    """The files a boot leaves: the log when asked or when the boot failed; after a failed boot
    and when asked, the work files too."""
    kept = [log] if keep_log or not ok else []
    if not ok and keep_work:
        kept += list(work_files)
    return kept


def remove_files(paths, kept):
    """Removes each of the paths that exists and is not kept."""
    for path in paths:
        if path not in kept and os.path.exists(path):
            os.remove(path)


def verdict(report, problems, seconds, kept):
    """The closing line: the checks passed, those failed with each problem counted as one, the
    boot's seconds and the files kept."""
    also = f"; kept: {', '.join(kept)}" if kept else ""
    return (f"e2e: {len(report.passed)} passed, {len(report.failed) + len(problems)} failed "
            f"({seconds:.1f} s{also})")
