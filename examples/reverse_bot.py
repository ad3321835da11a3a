#!/usr/bin/python3
"""A Tessaryn bot that speaks only the documented UI bridge (shell/BRIDGE.md).

It accepts every contact request and answers every text message with the same
text reversed, as a reply to it. Start an engine for the bot, then the bot with
the address the engine printed:

    tessaryn --headless --username reverse-bot --password-file bot.pw
    # tessaryn: open http://127.0.0.1:PORT/#token=TOKEN in a browser
    examples/reverse_bot.py 'http://127.0.0.1:PORT/#token=TOKEN'

Needs Python 3 and python3-websockets (Debian 12 ships both).
"""
import argparse
import asyncio
import itertools
import json
import re
import sys

import websockets

PROTOCOL_VERSION = 1


def bridge_url(address):
    """The bridge endpoint for the page address the engine prints (or a ws:// URL as it is)."""
    if address.startswith("ws://"):
        return address
    match = re.fullmatch(r"http://(127\.0\.0\.1|localhost):(\d+)/#token=([0-9a-f]{64})", address.strip())
    if not match:
        raise SystemExit(f"not an engine address: {address}")
    return f"ws://{match[1]}:{match[2]}/bridge?token={match[3]}"


class Bridge:
    """Calls answered by id; events handed to a queue in arrival order."""

    def __init__(self, socket):
        self.socket = socket
        self.ids = itertools.count(1)
        self.waiting = {}
        self.events = asyncio.Queue()

    async def read(self):
        async for text in self.socket:
            message = json.loads(text)
            if "event" in message:
                await self.events.put(message)
            elif message.get("id") in self.waiting:
                self.waiting.pop(message["id"]).set_result(message)
        await self.events.put(None)  # the engine went away

    async def call(self, name, **args):
        call_id = next(self.ids)
        answer = asyncio.get_running_loop().create_future()
        self.waiting[call_id] = answer
        await self.socket.send(json.dumps({"id": call_id, "call": name, "args": args}))
        message = await answer
        if not message["ok"]:
            raise RuntimeError(f"{name}: {message['error']}")
        return message["result"]


class ReverseBot:
    def __init__(self, bridge, me):
        self.bridge = bridge
        self.me = me
        self.answered = set()

    async def accept_requests(self):
        for contact in await self.bridge.call("contacts.list"):
            if contact["status"] == "pending" and contact["direction"] == "incoming":
                await self.accept(contact["peerId"])

    async def accept(self, peer_id):
        await self.bridge.call("session.respondToContactRequest", peerId=peer_id, accepted=True)
        print(f"accepted contact request from {peer_id[:8]}", flush=True)

    async def answer(self, peer_id):
        """Replies to each text of peer_id that no reply of the bot answers yet (also those of before a restart)."""
        conversation = await self.bridge.call("messages.conversation", peerId=peer_id)
        self.answered.update(m["replyTo"] for m in conversation if m["senderPeerId"] == self.me and m["replyTo"])
        for message in conversation:
            if message["senderPeerId"] != peer_id or message["messageType"] != "text" or message["text"] is None:
                continue
            if message["id"] in self.answered:
                continue
            self.answered.add(message["id"])
            await self.bridge.call("session.sendChatMessage", peerId=peer_id, text=message["text"][::-1],
                                   replyTo=message["id"])
        await self.bridge.call("session.sendReadReceipts", peerId=peer_id)

    async def contacts(self):
        return [c["peerId"] for c in await self.bridge.call("contacts.list") if c["status"] == "accepted"]

    async def run(self):
        await self.accept_requests()
        for peer_id in await self.contacts():
            await self.answer(peer_id)
        while (event := await self.bridge.events.get()) is not None:
            name, data = event["event"], event["data"]
            if name == "contactRequest":
                await self.accept(data["peerId"])
            elif name == "messages":
                peers = await self.contacts() if data["all"] else data["peerIds"]
                for peer_id in peers:
                    if peer_id != self.me:
                        await self.answer(peer_id)


async def main():
    parser = argparse.ArgumentParser(description="Answers every message with its text reversed.")
    parser.add_argument("address", help="the address the engine printed, or its ws:// bridge URL")
    options = parser.parse_args()
    async with websockets.connect(bridge_url(options.address), max_size=None) as socket:
        bridge = Bridge(socket)
        reader = asyncio.create_task(bridge.read())
        version = await bridge.call("bridge.version")
        if version != PROTOCOL_VERSION:
            raise SystemExit(f"the engine speaks bridge protocol {version}, this bot {PROTOCOL_VERSION}")
        me = (await bridge.call("get_identity_info"))["public_key"]
        print(f"reverse bot ready as {me}", flush=True)
        await ReverseBot(bridge, me).run()
        reader.cancel()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except (KeyboardInterrupt, websockets.ConnectionClosed):
        sys.exit(0)
