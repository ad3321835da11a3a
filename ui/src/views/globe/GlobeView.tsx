// The network globe: a three.js Earth with an atmosphere, animated dashed
// arcs, HTML markers that follow the surface, camera controls with damping,
// and one flight to the local device per view. Loaded on first use.
import { useEffect, useRef } from "react";
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { log } from "../../runtime/log";
import type { NetworkMap } from "../../runtime/records";
import { drawEarth } from "./earthTexture";
import { installMarkerStyles, placeMarker, type PlacedMarker } from "./globeMarkers";
import { buildScene, flightPoint, type Arc, type GeoPoint } from "./globeScene";
import "./globe.css";

interface Props {
  topology: NetworkMap;
  localPeerId: string;
  onSelectPeer: (peerId: string) => void;
  onSelectNode: (url: string) => void;
}

const MARKER_ALTITUDE = 0.01;
const START_ALTITUDE = 0.9;
const FLIGHT_ALTITUDE = 0.8;
const FLIGHT_MS = 1300;
const DASH_MS = 2000;
const ARC_STYLE = {
  federation: { colour: 0xf59e0b, alpha: 0x88 / 255, dash: 0.4, gap: 0.2 },
  "peer-server": { colour: 0x3b82f6, alpha: 0x44 / 255, dash: 0.6, gap: 0.3 },
} as const;

/** The point at `altitude` globe radii above (lat, lng), matching the sphere's texture mapping. */
function toVector({ lat, lng }: GeoPoint, altitude = 0): THREE.Vector3 {
  const r = 1 + altitude;
  const la = THREE.MathUtils.degToRad(lat);
  const ln = THREE.MathUtils.degToRad(lng);
  return new THREE.Vector3(r * Math.cos(la) * Math.cos(ln), r * Math.sin(la), -r * Math.cos(la) * Math.sin(ln));
}

function toPointOfView(position: THREE.Vector3) {
  const r = position.length();
  return {
    lat: THREE.MathUtils.radToDeg(Math.asin(position.y / r)),
    lng: THREE.MathUtils.radToDeg(Math.atan2(-position.z, position.x)),
    altitude: r - 1,
  };
}

const DASH_SHADER = {
  vertexShader: `
    attribute float along;
    varying float vAlong;
    void main() {
      vAlong = along;
      gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
    }`,
  fragmentShader: `
    uniform vec3 colour;
    uniform float alpha;
    uniform float dash;
    uniform float gap;
    uniform float offset;
    varying float vAlong;
    void main() {
      if (mod(vAlong - offset, dash + gap) > dash) discard;
      gl_FragColor = vec4(colour, alpha);
    }`,
};

/** A great-circle arc lifted in its middle, drawn with moving dashes. */
function arcLine(arc: Arc): THREE.Line {
  const start = toVector({ lat: arc.startLat, lng: arc.startLng });
  const end = toVector({ lat: arc.endLat, lng: arc.endLng });
  const lift = 0.1 + start.angleTo(end) * 0.15;
  const points: THREE.Vector3[] = [];
  const along: number[] = [];
  const steps = 64;
  for (let i = 0; i <= steps; i++) {
    const t = i / steps;
    const point = start.clone().lerp(end, t).normalize();
    points.push(point.multiplyScalar(1 + Math.sin(Math.PI * t) * lift));
    along.push(t);
  }
  const geometry = new THREE.BufferGeometry().setFromPoints(points);
  geometry.setAttribute("along", new THREE.Float32BufferAttribute(along, 1));
  const style = ARC_STYLE[arc.kind];
  const material = new THREE.ShaderMaterial({
    ...DASH_SHADER,
    transparent: true,
    depthWrite: false,
    uniforms: {
      colour: { value: new THREE.Color(style.colour) },
      alpha: { value: style.alpha },
      dash: { value: style.dash },
      gap: { value: style.gap },
      offset: { value: 0 },
    },
  });
  return new THREE.Line(geometry, material);
}

function makeRenderer(): THREE.WebGLRenderer | null {
  try {
    const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
    renderer.setClearColor(0x000000, 0);
    renderer.setPixelRatio(window.devicePixelRatio);
    return renderer;
  } catch (failure) {
    log.app.warn("the globe cannot be drawn without WebGL:", failure);
    return null;
  }
}

export default function GlobeView({ topology, localPeerId, onSelectPeer, onSelectNode }: Props) {
  const container = useRef<HTMLDivElement>(null);
  const world = useRef<{ show: (map: NetworkMap, peerId: string) => void } | null>(null);
  const select = useRef({ onSelectPeer, onSelectNode });
  select.current = { onSelectPeer, onSelectNode };

  useEffect(() => {
    const host = container.current;
    const renderer = makeRenderer();
    if (!host || !renderer) return;
    installMarkerStyles();
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 100);
    camera.position.copy(toVector({ lat: 0, lng: 0 }, START_ALTITUDE * 3));
    renderer.domElement.className = "globe-canvas";
    host.appendChild(renderer.domElement);
    const layer = document.createElement("div");
    layer.className = "globe-markers";
    host.appendChild(layer);

    const texture = new THREE.CanvasTexture(drawEarth());
    texture.colorSpace = THREE.SRGBColorSpace;
    const earth = new THREE.Mesh(new THREE.SphereGeometry(1, 64, 48), new THREE.MeshBasicMaterial({ map: texture }));
    const atmosphere = new THREE.Mesh(
      new THREE.SphereGeometry(1.15, 64, 48),
      new THREE.MeshBasicMaterial({ color: 0x334155, transparent: true, opacity: 0.12, side: THREE.BackSide }),
    );
    scene.add(earth, atmosphere);
    const arcs = new THREE.Group();
    scene.add(arcs);

    const controls = new OrbitControls(camera, renderer.domElement);
    controls.enableDamping = true;
    controls.autoRotate = false;
    controls.enablePan = false;
    controls.minDistance = 1.2;
    controls.maxDistance = 6;

    const fit = () => {
      const width = host.clientWidth || 1;
      const height = host.clientHeight || 1;
      renderer.setSize(width, height);
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
    };
    fit();
    const resize = new ResizeObserver(fit);
    resize.observe(host);

    let markers: PlacedMarker[] = [];
    let flight: { from: ReturnType<typeof toPointOfView>; to: GeoPoint; started: number } | null = null;
    let flown = false;
    const show = (map: NetworkMap, peerId: string) => {
      const built = buildScene(map, peerId);
      for (const placed of markers) {
        placed.element.remove();
        placed.tooltip.remove();
      }
      markers = built.markers.map((marker) =>
        placeMarker(layer, marker, (chosen) =>
          chosen.kind === "server" ? select.current.onSelectNode(chosen.targetId) : select.current.onSelectPeer(chosen.targetId),
        ),
      );
      for (const line of [...arcs.children] as THREE.Line[]) {
        arcs.remove(line);
        line.geometry.dispose();
        (line.material as THREE.Material).dispose();
      }
      for (const arc of built.arcs) arcs.add(arcLine(arc));
      if (built.flyTo && !flown && !flight) {
        flown = true;
        flight = { from: toPointOfView(camera.position), to: built.flyTo, started: performance.now() };
      }
    };
    world.current = { show };

    const projected = new THREE.Vector3();
    const toCamera = new THREE.Vector3();
    let frame = 0;
    const draw = (now: number) => {
      frame = requestAnimationFrame(draw);
      if (flight) {
        const t = Math.min(1, (now - flight.started) / FLIGHT_MS);
        const target = { ...flight.to, altitude: FLIGHT_ALTITUDE };
        const at = t < 1 ? flightPoint(flight.from, target, t) : target;
        camera.position.copy(toVector(at, at.altitude));
        camera.lookAt(0, 0, 0);
        if (t >= 1) flight = null;
      } else {
        controls.update();
      }
      const offset = (now % DASH_MS) / DASH_MS;
      for (const line of arcs.children as THREE.Line[]) (line.material as THREE.ShaderMaterial).uniforms.offset.value = offset;
      renderer.render(scene, camera);
      const width = host.clientWidth;
      const height = host.clientHeight;
      toCamera.copy(camera.position).normalize();
      for (const { marker, element, tooltip } of markers) {
        const surface = toVector(marker, MARKER_ALTITUDE);
        const facing = surface.clone().normalize().dot(toCamera) > 0.05;
        projected.copy(surface).project(camera);
        const x = ((projected.x + 1) / 2) * width;
        const y = ((1 - projected.y) / 2) * height;
        element.style.display = facing ? "" : "none";
        tooltip.style.display = facing ? "" : "none";
        element.style.transform = `translate(${x}px, ${y}px) translate(-50%, -50%)`;
        tooltip.style.left = `${x}px`;
        tooltip.style.top = `${y}px`;
      }
    };
    frame = requestAnimationFrame(draw);

    return () => {
      cancelAnimationFrame(frame);
      flight = null;
      resize.disconnect();
      controls.dispose();
      world.current = null;
      scene.traverse((object) => {
        if (object instanceof THREE.Mesh || object instanceof THREE.Line) {
          object.geometry.dispose();
          (object.material as THREE.Material).dispose();
        }
      });
      texture.dispose();
      renderer.dispose();
      host.replaceChildren();
    };
  }, []);

  useEffect(() => world.current?.show(topology, localPeerId), [topology, localPeerId]);

  return <div ref={container} className="globe" role="img" aria-label="Network topology globe showing connected nodes and peers" />;
}
