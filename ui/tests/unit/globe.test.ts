// What the globe draws from a network map, the device jitter and the camera's
// flight path.
import { describe, expect, test } from "vitest";
import { buildScene, flightPoint, jitter } from "../../src/views/globe/globeScene";
import type { NetworkMap } from "../../src/runtime/records";

const ME = "a".repeat(64);
const server = (n: number, geo: { lat: number; lng: number } | null = { lat: n * 10, lng: n * 20 }) => ({
  url: `ws://10.0.0.${n}:8787`,
  peerCount: n,
  geo,
});

describe("jitter", () => {
  test("is the hashed offset of the text, within a quarter degree", () => {
    const offset = jitter("abc");
    expect(offset.lat).toBeCloseTo(-0.05784, 5);
    expect(offset.lng).toBeCloseTo(-0.01471, 5);
    for (const id of [ME, "", "f".repeat(64), "0123456789abcdef".repeat(4)]) {
      const { lat, lng } = jitter(id);
      expect(Math.abs(lat)).toBeLessThanOrEqual(0.25);
      expect(Math.abs(lng)).toBeLessThanOrEqual(0.25);
    }
  });
});

describe("buildScene", () => {
  test.each([
    [0, 0],
    [1, 0],
    [3, 3],
    [4, 6],
  ])("%i located servers give %i federation arcs", (count, arcs) => {
    const map: NetworkMap = { servers: Array.from({ length: count }, (_, i) => server(i + 1)), peers: [] };
    const scene = buildScene(map, ME);
    expect(scene.arcs.filter((arc) => arc.kind === "federation")).toHaveLength(arcs);
    expect(scene.markers.filter((marker) => marker.kind === "server")).toHaveLength(count);
  });

  test("servers without a location are not drawn; a located own device still is, without an arc", () => {
    const map: NetworkMap = {
      servers: [server(1, null), server(2, null)],
      peers: [{ peerId: ME, displayName: "me", fingerprint: "aaaaaa", serverUrl: server(1).url, geo: { lat: 50, lng: 8 } }],
    };
    const scene = buildScene(map, ME);
    expect(scene.arcs).toEqual([]);
    expect(scene.markers).toHaveLength(1);
    const [device] = scene.markers;
    expect(device).toMatchObject({ kind: "local-peer", id: `peer-${ME}`, targetId: ME, label: "me (aaaaaa)" });
    expect(device.lat).toBeCloseTo(50 + jitter(ME).lat, 10);
    expect(scene.flyTo).toEqual({ lat: device.lat, lng: device.lng });
  });

  test("an own device without a location is not drawn but the camera flies to its server; other peers never show", () => {
    const map: NetworkMap = {
      servers: [server(1)],
      peers: [
        { peerId: ME, serverUrl: server(1).url, geo: null },
        { peerId: "b".repeat(64), serverUrl: server(1).url, geo: { lat: 1, lng: 2 } },
      ],
    };
    const scene = buildScene(map, ME);
    expect(scene.markers.map((marker) => marker.kind)).toEqual(["server"]);
    expect(scene.markers[0]).toMatchObject({ label: "10.0.0.1:8787 (1 peers)", id: `srv-${server(1).url}` });
    expect(scene.flyTo).toEqual({ lat: 10, lng: 20 });
  });

  test("a located own device on a located server gets a peer-server arc", () => {
    const map: NetworkMap = { servers: [server(1)], peers: [{ peerId: ME, serverUrl: server(1).url, geo: { lat: 0, lng: 0 } }] };
    const arcs = buildScene(map, ME).arcs;
    expect(arcs).toHaveLength(1);
    expect(arcs[0]).toMatchObject({ kind: "peer-server", endLat: 10, endLng: 20 });
  });
});

describe("flightPoint", () => {
  const from = { lat: 10, lng: 170, altitude: 0.9 };
  const to = { lat: 50, lng: -170, altitude: 0.8 };
  test("eases from start to end, always eastward", () => {
    expect(flightPoint(from, to, 0)).toEqual(from);
    const end = flightPoint(from, to, 1);
    expect(end.lat).toBeCloseTo(50);
    expect(end.lng).toBeCloseTo(190);
    expect(end.altitude).toBeCloseTo(0.8);
    // Half the time covers 1 - 0.5³ = 87.5 % of the way.
    expect(flightPoint(from, to, 0.5).lat).toBeCloseTo(10 + 40 * 0.875);
  });
});
