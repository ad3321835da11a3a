// What the globe draws from a network map: a triangle per located server,
// the federation arcs between every pair of them, the local identity's
// devices (jittered off their exact place) with arcs to their servers, and
// the point the camera flies to. Other peers are never drawn.
import type { NetworkMap } from "../../runtime/records";

export interface GeoPoint {
  lat: number;
  lng: number;
}

export interface Marker extends GeoPoint {
  label: string;
  kind: "server" | "local-peer";
  id: string;
  targetId: string;
}

export interface Arc {
  startLat: number;
  startLng: number;
  endLat: number;
  endLng: number;
  kind: "peer-server" | "federation";
}

export interface GlobeScene {
  markers: Marker[];
  arcs: Arc[];
  flyTo: GeoPoint | null;
}

interface MapPeer {
  peerId?: string;
  serverUrl?: string;
  displayName?: string;
  fingerprint?: string;
  geo?: GeoPoint | null;
}

/** A fixed offset of at most a quarter degree each way, from the peer ID's text hash. */
export function jitter(peerId: string): GeoPoint {
  let h = 0;
  for (let i = 0; i < peerId.length; i++) h = (Math.imul(31, h) + peerId.charCodeAt(i)) | 0;
  return {
    lat: ((h & 255) / 255 - 0.5) * 0.5,
    lng: (((h >> 8) & 255) / 255 - 0.5) * 0.5,
  };
}

function located(geo: GeoPoint | null | undefined): geo is GeoPoint {
  return !!geo && Number.isFinite(geo.lat) && Number.isFinite(geo.lng);
}

export function buildScene(map: NetworkMap | null, localPeerId: string): GlobeScene {
  const markers: Marker[] = [];
  const arcs: Arc[] = [];
  let flyTo: GeoPoint | null = null;
  const places = new Map<string, GeoPoint>();
  for (const server of map?.servers ?? []) {
    if (!located(server.geo)) continue;
    places.set(server.url, server.geo);
    markers.push({
      ...server.geo,
      label: `${server.url.replace(/^wss?:\/\//, "")} (${server.peerCount ?? 0} peers)`,
      kind: "server",
      id: `srv-${server.url}`,
      targetId: server.url,
    });
  }
  const peers = Array.isArray(map?.peers) ? (map.peers as MapPeer[]) : [];
  for (const peer of peers) {
    if (!localPeerId || peer.peerId !== localPeerId) continue;
    const server = peer.serverUrl ? places.get(peer.serverUrl) : undefined;
    if (!located(peer.geo)) {
      if (server) flyTo = server;
      continue;
    }
    const offset = jitter(localPeerId);
    const at = { lat: peer.geo.lat + offset.lat, lng: peer.geo.lng + offset.lng };
    flyTo = at;
    markers.push({
      ...at,
      label: `${peer.displayName ?? ""} (${peer.fingerprint ?? ""})`,
      kind: "local-peer",
      id: `peer-${localPeerId}`,
      targetId: localPeerId,
    });
    if (server) arcs.push({ startLat: at.lat, startLng: at.lng, endLat: server.lat, endLng: server.lng, kind: "peer-server" });
  }
  const servers = [...places.values()];
  for (let i = 0; i < servers.length; i++)
    for (let j = i + 1; j < servers.length; j++)
      arcs.push({
        startLat: servers[i].lat,
        startLng: servers[i].lng,
        endLat: servers[j].lat,
        endLng: servers[j].lng,
        kind: "federation",
      });
  return { markers, arcs, flyTo };
}

/** The camera's path from `from` to `to` at progress t (0 to 1), eased; longitude always moves east. */
export function flightPoint(from: GeoPoint & { altitude: number }, to: GeoPoint & { altitude: number }, t: number) {
  const eased = 1 - (1 - t) ** 3;
  const east = (((to.lng - from.lng) % 360) + 360) % 360;
  return {
    lat: from.lat + (to.lat - from.lat) * eased,
    lng: from.lng + east * eased,
    altitude: from.altitude + (to.altitude - from.altitude) * eased,
  };
}
