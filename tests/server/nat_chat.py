#!/usr/bin/python3
"""Two engines in separate network namespaces become contacts, link and chat.

Each engine's bridge listens on its own namespace's loopback, so the socket to
it is opened from inside that namespace (setns; needs root). Then: A asks B,
B accepts, both list the link, A sends a text, B reads it, A sees it delivered.
Prints "peer NAME ID" for each engine, for the caller's log checks.
Usage: nat_chat.py NETNS_A ADDRESS_A NETNS_B ADDRESS_B  (ADDRESS as the engine printed it)
"""
import asyncio
import contextlib
import ctypes
import os
import socket
import sys
import time
import urllib.parse

import websockets

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
from reverse_bot import PROTOCOL_VERSION, Bridge, bridge_url  # noqa: E402

CLONE_NEWNET = 0x40000000
STEP_LIMIT_S = 90  # ICE restarts through a TURN relay, on a busy machine
TEXT = "hello from behind two NATs"


def set_netns(fd):
    if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


@contextlib.contextmanager
def inside(netns):
    """Sockets made in this block belong to the named namespace (they keep it afterwards)."""
    home = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{netns}", os.O_RDONLY)
    try:
        set_netns(target)
        yield
    finally:
        set_netns(home)
        os.close(target)
        os.close(home)


class Engine:
    def __init__(self, name, connection):
        self.name = name
        self.connection = connection
        self.bridge = Bridge(connection)
        self.reader = asyncio.create_task(self.bridge.read())
        self.peer_id = None

    @classmethod
    async def open(cls, name, netns, address):
        url = bridge_url(address)
        with inside(netns):
            sock = socket.create_connection(("127.0.0.1", urllib.parse.urlsplit(url).port), timeout=10)
        engine = cls(name, await websockets.connect(url, sock=sock, max_size=None, open_timeout=10))
        version = await engine.call("bridge.version")
        if version != PROTOCOL_VERSION:
            raise SystemExit(f"{name} speaks bridge protocol {version}, this test {PROTOCOL_VERSION}")
        engine.peer_id = (await engine.call("get_identity_info"))["public_key"]
        print(f"peer {name} {engine.peer_id}", flush=True)
        return engine

    async def call(self, name, **args):
        return await asyncio.wait_for(self.bridge.call(name, **args), 30)

    async def poll(self, what, call, args, found):
        """Repeats the call until found(result) gives a value; fails naming what was awaited."""
        deadline = time.monotonic() + STEP_LIMIT_S
        while time.monotonic() < deadline:
            result = found(await self.call(call, **args))
            if result:
                return result
            await asyncio.sleep(0.25)
        raise SystemExit(f"{self.name}: no {what} within {STEP_LIMIT_S} s")

    async def close(self):
        await self.connection.close()
        self.reader.cancel()


def contact(peer_id, status, direction=None):
    return lambda contacts: any(c["peerId"] == peer_id and c["status"] == status and
                                direction in (None, c["direction"]) for c in contacts)


def linked_to(peer_id):
    return lambda state: peer_id in state["connectedPeerIds"]


def message(message_id, states=None):
    """Finds the message, if its delivery state is one of states (any state without)."""
    return lambda conversation: next((m for m in conversation if m["id"] == message_id and
                                      (states is None or m["deliveryState"] in states)), None)


async def chat(a, b):
    for engine in (a, b):
        await engine.poll("discovery connection", "session.state", {}, lambda state: state["connected"])
    await a.call("session.sendContactRequest", peerId=b.peer_id)
    await b.poll("contact request", "contacts.list", {}, contact(a.peer_id, "pending", "incoming"))
    await b.call("session.respondToContactRequest", peerId=a.peer_id, accepted=True)
    await a.poll("acceptance", "contacts.list", {}, contact(b.peer_id, "accepted"))
    await a.poll("link", "session.state", {}, linked_to(b.peer_id))
    await b.poll("link", "session.state", {}, linked_to(a.peer_id))
    print("linked", flush=True)
    message_id = await a.call("session.sendChatMessage", peerId=b.peer_id, text=TEXT, replyTo=None)
    if not message_id:
        raise SystemExit("alice: the message was not stored")
    got = await b.poll("message", "messages.conversation", {"peerId": a.peer_id}, message(message_id))
    if got["text"] != TEXT or got["senderPeerId"] != a.peer_id:
        raise SystemExit(f"bob received {got['text']!r} from {got['senderPeerId']}, expected {TEXT!r}")
    await a.poll("delivery receipt", "messages.conversation", {"peerId": b.peer_id},
                 message(message_id, ("delivered", "read")))
    print("chat delivered", flush=True)


async def main(netns_a, address_a, netns_b, address_b):
    a = await Engine.open("alice", netns_a, address_a)
    b = await Engine.open("bob", netns_b, address_b)
    try:
        await chat(a, b)
    finally:
        await a.close()
        await b.close()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    asyncio.run(main(*sys.argv[1:]))
