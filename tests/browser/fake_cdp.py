#!/usr/bin/env python3
# A stand-in browser on the DevTools pipe (commands on fd 3, replies on
# fd 4, NUL-separated JSON) that answers enough to open a session and then
# misbehaves at the first navigation, as FAKE_CDP_MODE says.
import json
import os
import time

mode = os.environ.get("FAKE_CDP_MODE", "")
out = os.fdopen(4, "wb", buffering=0)


def send(obj):
    out.write(json.dumps(obj).encode() + b"\0")


results = {
    "Browser.getVersion": {"product": "Fake/1.0"},
    "Target.createBrowserContext": {"browserContextId": "ctx-1"},
    "Target.createTarget": {"targetId": "target-1"},
    "Target.attachToTarget": {"sessionId": "session-1"},
}
buf = b""
while True:
    chunk = os.read(3, 65536)
    if not chunk:
        break
    buf += chunk
    while b"\0" in buf:
        raw, buf = buf.split(b"\0", 1)
        msg = json.loads(raw)
        method = msg.get("method")
        if method == "Page.navigate":
            if mode == "garbage":
                out.write(b"<html>this is not the protocol</html>\0")
                continue
            if mode == "truncated":
                out.write(b'{"id": %d, "result": {"fra' % msg["id"])
                os._exit(0)
            if mode == "silent":
                continue
            if mode == "die":
                os._exit(3)
        reply = {"id": msg["id"], "result": results.get(method, {})}
        if "sessionId" in msg:
            reply["sessionId"] = msg["sessionId"]
        send(reply)
time.sleep(0)
