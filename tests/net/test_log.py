#!/usr/bin/env python3
"""The net plug-in's log lines at each level: entry lines with their
arguments, pointers at full width, DEBUG for the pollable event, hex dumps
at FINEST, and nothing below the level set."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kivtest  # noqa: E402

KIV = os.environ["KIV"]
HERE = os.path.dirname(os.path.abspath(__file__))
P = "[0-9A-F]{16}"


def line(source, level, message):
    return kivtest.log_line("net", source, level, message).pattern


TRACE_LINES = [
    line("kivnet", "TRACE", re.escape("initLibrary()")),
    line("kivcsocket", "TRACE", re.escape("kiv_csocket_init()")),
    line("kivcselctr", "TRACE", re.escape("kiv_cselctr_init()")),
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_constructor()")),
    line("kivcsocket", "TRACE", re.escape('kiv_Socket_bind(0, "null")')),
    line("kivcselctr", "TRACE", r"kiv_Selector_constructor\(0x%s\)" % P),
    line("kivcselctr", "TRACE", r"kiv_Selector_register\(%s\(%s\), %s, 65537\)" % (P, P, P)),
    line("kivcselctr", "TRACE", r"kiv_Selector_select\(10\) size: 1"),
    line("kivcselctr", "TRACE", re.escape("kiv_Selector_keys() [1]")),
    line("kivcselctr", "TRACE", r"kiv_Selector_unregister\(0x%s\)" % P),
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_sendByte(321 (0x141), 0)")),
    line("kivnet", "TRACE", re.escape('kiv_net_getAllByName("localhost")')),
    line("kivcsocket", "TRACE", re.escape('getHostByAddrOrName("localhost")')),
    line("kivnet", "TRACE", re.escape(' host entry[0]: "127.0.0.1"')),
    line("kivnet", "TRACE", re.escape('hostname: "localhost"')),
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_send(0, 4, 0)")),
    # A range refused as out of bounds still logs the call.
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_send(8, 4, 0)")),
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_recv(11, 0, 1)")),
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_close()")),
    line("kivcsocket", "TRACE", r'kiv_Socket_connect\(%s, "127\.0\.0\.1", 0, 2\)' % P),
    line("kivcsocket", "TRACE", r'kiv_Socket_connect\(%s, "no such host!", 80, 0\)' % P),
    line("kivcsocket", "TRACE", re.escape('resolve("no such host!")')),
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_listen(32)")),
    line("kivcsocket", "TRACE", re.escape("kiv_Socket_accept(0)")),
    line("kivnet", "TRACE", re.escape('kiv_net_getHostName("no such host!")')),
]
DEBUG_LINES = [
    line("kivcpolevt", "DEBUG", re.escape("kiv_cpolevt_init()")),
    line("kivcpolevt", "DEBUG", r"kiv_PollableEvent_constructor\(0x%s\)" % P),
    line("kivcpolevt", "DEBUG", re.escape("kiv_PollableEvent_set()")),
    line("kivcpolevt", "DEBUG", re.escape("kiv_PollableEvent_wait()")),
    line("kivcsocket", "DEBUG", re.escape("cannot get private")),
    line("kivcpolevt", "DEBUG", re.escape("kiv_PollableEvent_close()")),
]
# What logged.js must have caught, at every level.
CAUGHT = [
    "caught cannot get private",
    "caught byte array range out of bounds (offset 8, count 4, size 2)",
    "caught byte array range out of bounds (offset 11, count 0, size 10)",
    "caught invalid null byte array",
    "caught Bind failed (-5967, PR_SOCKET_ADDRESS_IS_BOUND_ERROR)",
    "caught connect failed (-5961, 0xffffe8b7)",
    'caught Unknown host "no such host!"',
    "caught Listen failed (-5968, PR_NOT_TCP_SOCKET_ERROR)",
    "caught Accept failed (-5998, PR_WOULD_BLOCK_ERROR)",
]
# Failures that are only reported: no line of theirs at any level.
REPORTED_ONLY = [line(r"\w+", r"\w+", re.escape(text) + ".*") for text in [
    "invalid null byte array", "Bind failed (", "connect failed (", "Unknown host", "Listen failed (",
    "Accept failed (", "byte array range out of bounds"]]
FINEST_LINES = [
    line("kivcsocket", "FINEST", r"Dump 0x%s 4" % P),
    line("kivcsocket", "FINEST", re.escape("00000000 - 68690d0a" + " " * 24 + " - hi..") + " {12}"),
]

# level: lines that must be there, lines that must not
CASES = {
    "FULL": (TRACE_LINES + DEBUG_LINES + FINEST_LINES, REPORTED_ONLY),
    "TRACE": (TRACE_LINES + DEBUG_LINES, FINEST_LINES + REPORTED_ONLY),
    "DEBUG": (DEBUG_LINES, TRACE_LINES + FINEST_LINES + REPORTED_ONLY),
    "WARN": ([], TRACE_LINES + DEBUG_LINES + FINEST_LINES + REPORTED_ONLY),
}


def main():
    failures = []
    for level, (present, absent) in CASES.items():
        with tempfile.TemporaryDirectory(prefix="kiv-log-") as tmp:
            run = subprocess.run([KIV, "--log-level", level, os.path.join(HERE, "logged.js")], cwd=tmp,
                                 capture_output=True, text=True, timeout=60)
        out = run.stdout
        if run.returncode != 0:
            failures.append("%s: exit %d, %s" % (level, run.returncode, run.stderr[-300:]))
        for text in CAUGHT:
            if not re.search("^" + re.escape(text) + "$", out, re.M):
                failures.append("%s: did not print %s" % (level, text))
        for pattern in present:
            if not re.search(pattern, out, re.M):
                failures.append("%s: missing %s" % (level, pattern))
        for pattern in absent:
            if re.search(pattern, out, re.M):
                failures.append("%s: unexpected %s" % (level, pattern))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
