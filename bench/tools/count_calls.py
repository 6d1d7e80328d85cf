#!/usr/bin/env python3
"""Counts the instructions an extension runs for N calls made one at a time, under callgrind.

    count_calls.py mcp|host EXTENSION [N] [TOOL] [ARGS_JSON]

mcp: the extension speaks MCP (KIVEXT_PROTOCOL=mcp); host: the host protocol. The count does
not depend on the client's speed, so this client may be slow. With COUNT_PIPELINED=1 in the
environment the calls are written all at once by a second thread, as mcp_bench's Pipelined
does, instead of one at a time. Prints the program's total
(start-up included) and the output file's path.
"""
import os
import re
import subprocess
import sys
import tempfile
import threading


def main() -> int:
    mode, ext = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 10500
    tool = sys.argv[4] if len(sys.argv) > 4 else "todo_manage"
    args = sys.argv[5] if len(sys.argv) > 5 else '{"action":"list"}'
    data = tempfile.mkdtemp(prefix="count-calls-")
    out = os.path.join(data, "callgrind.out")
    env = dict(os.environ)
    env.pop("KIVEXT_PROTOCOL", None)
    if mode == "mcp":
        env["KIVEXT_PROTOCOL"] = "mcp"
        env["KIVEXT_DATA_DIR"] = data
    p = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, ext],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)

    def send(line: str) -> None:
        p.stdin.write((line + "\n").encode())
        p.stdin.flush()

    if mode == "mcp":
        send('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":'
             '"2025-06-18","capabilities":{},"clientInfo":{"name":"count","version":"1"}}}')
        p.stdout.readline()
        send('{"jsonrpc":"2.0","method":"notifications/initialized"}')
        call = ('{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"' + tool +
                '","arguments":' + args + '}}')
    else:
        while b'"type":"ready"' not in p.stdout.readline():
            pass
        send('{"type":"hello_ack","protocol_version":1,"kiv_version":"0.1.0","data_dir":"%s"}'
             % data)
        call = '{"type":"tool_call","id":"%d","name":"' + tool + '","args":' + args + '}'
    if os.environ.get("COUNT_PIPELINED") == "1":
        batch = "".join(call % (i + 1) + "\n" for i in range(n)).encode()
        writer = threading.Thread(target=lambda: (p.stdin.write(batch), p.stdin.flush()))
        writer.start()
        for _ in range(n):
            if not p.stdout.readline():
                print("the extension ended early", file=sys.stderr)
                return 1
        writer.join()
    else:
        for i in range(n):
            send(call % (i + 1))
            if not p.stdout.readline():
                print("the extension ended early", file=sys.stderr)
                return 1
    p.stdin.close()
    p.wait()
    with open(out) as f:
        total = next(int(m.group(1)) for line in f if (m := re.match(r"(?:summary|totals): (\d+)", line)))
    print(f"{total} instructions, {total / n:.0f} a call ({out})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
