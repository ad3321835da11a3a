// How the main window's reads follow the engine's events: a value an event
// carries is shown without asking the engine again, a session that starts or
// ends asks again, and an answer overtaken by a carried value is dropped.
// Presence comes from the view state alone.
import { describe, expect, test } from "vitest";
import type { BridgeEventName, BridgeEvents, ListenToEvent } from "../../src/runtime/bridgeEvents";
import type { SessionState } from "../../src/runtime/records";
import { watchRead, type BridgeRead } from "../../src/runtime/useBridgeRead";
import { presenceOf } from "../../src/views/main/presence";
import { CONTACTS_READ, GROUPS_READ, STATE_READ, UNREAD_READ } from "../../src/views/main/sessionReads";

const ALICE = "a1".repeat(32);
const BOB = "b2".repeat(32);

/** A stand-in for the bridge: reads wait until answered, events reach whoever listens. */
function fakeEngine() {
  const listeners = new Map<string, Set<(data: unknown) => void>>();
  const answers: ((value: unknown) => void)[] = [];
  const listen: ListenToEvent = (name, listener) => {
    const set = listeners.get(name) ?? new Set();
    listeners.set(name, set);
    const held = listener as (data: unknown) => void;
    set.add(held);
    return () => set.delete(held);
  };
  return {
    listen,
    read: () => new Promise<never>((resolve) => answers.push(resolve as (value: unknown) => void)),
    get reads() {
      return answers.length;
    },
    /** Answers read `index` (0 the first) and lets the answer arrive. */
    async answer(index: number, value: unknown) {
      answers[index](value);
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
    emit<E extends BridgeEventName>(name: E, data: BridgeEvents[E]) {
      for (const listener of listeners.get(name) ?? []) listener(data);
    },
  };
}

function follow<T>(spec: BridgeRead<T>) {
  const engine = fakeEngine();
  const shown: T[] = [];
  const watch = watchRead({ ...spec, read: engine.read }, (value) => shown.push(value), engine.listen);
  return { engine, shown, watch };
}

const state = (peerPresence: SessionState["peerPresence"]) => ({ peerPresence }) as SessionState;

describe("session reads", () => {
  test.each([
    ["view state", STATE_READ, "session.state", state({ [ALICE]: "online" })],
    ["contacts", CONTACTS_READ, "contacts", [{ peerId: ALICE, displayName: "alice", addedAt: 1, status: "accepted", direction: "outgoing" }]],
    ["groups", GROUPS_READ, "groups", [{ id: "g1", name: "team", members: [ALICE, BOB] }]],
    ["unread counts", UNREAD_READ, "messages.unread", { [ALICE]: 2 }],
  ] as const)("%s: the event's value is shown without a second read; a session start reads again", async (_, spec, event, value) => {
    const { engine, shown, watch } = follow<unknown>(spec as BridgeRead<unknown>);
    expect(engine.reads).toBe(1);
    await engine.answer(0, "first");
    engine.emit(event, value as never);
    expect(shown).toEqual(["first", value]);
    expect(engine.reads).toBe(1);

    engine.emit("session", { running: true });
    expect(engine.reads).toBe(2);
    await engine.answer(1, "after start");
    expect(shown.at(-1)).toBe("after start");

    watch.stop();
    engine.emit(event, value as never);
    expect(shown).toHaveLength(3);
  });

  test("an answer that an event's value overtook is dropped", async () => {
    const { engine, shown } = follow(STATE_READ);
    const newer = state({ [ALICE]: "away" });
    engine.emit("session.state", newer);
    await engine.answer(0, state({ [ALICE]: "online" }));
    expect(shown).toEqual([newer]);
  });

  test("presence is the view state's map, taken from each state event; peers it lacks are offline", async () => {
    const { engine, shown } = follow(STATE_READ);
    const presence = (peerId: string) => presenceOf(shown.at(-1) ?? null, peerId);
    expect(presence(ALICE)).toBeUndefined();

    await engine.answer(0, state({ [ALICE]: "online" }));
    expect([presence(ALICE), presence(BOB)]).toEqual(["online", "offline"]);

    engine.emit("session.state", state({ [ALICE]: "away", [BOB]: "online" }));
    expect([presence(ALICE), presence(BOB)]).toEqual(["away", "online"]);
    // The events that follow a state event add nothing to read.
    engine.emit("typing", { peerIds: [BOB] });
    engine.emit("keyWarnings", {});
    expect(engine.reads).toBe(1);
  });
});
