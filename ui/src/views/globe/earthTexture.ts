// The Earth's surface as an equirectangular picture, drawn in the page from
// the Natural Earth land outlines bundled with it: nothing is fetched.
import { feature, type GeometryCollection, type Topology } from "topojson-client";
import land from "world-atlas/land-110m.json";

const WIDTH = 2048;
const HEIGHT = 1024;
const OCEAN = "#1e293b";
const LAND = "#64748b";

export function drawEarth(): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  const context = canvas.getContext("2d");
  if (!context) return canvas;
  context.fillStyle = OCEAN;
  context.fillRect(0, 0, WIDTH, HEIGHT);
  const topology = land as unknown as Topology<{ land: GeometryCollection }>;
  const shapes = feature(topology, topology.objects.land);
  context.fillStyle = LAND;
  context.beginPath();
  for (const shape of shapes.features) {
    const geometry = shape.geometry;
    const polygons = geometry.type === "MultiPolygon" ? geometry.coordinates : geometry.type === "Polygon" ? [geometry.coordinates] : [];
    for (const polygon of polygons)
      for (const ring of polygon) {
        // Rings that cross the date line are made continuous, then drawn
        // once more a world to each side so that both halves show.
        let previous = ring[0]?.[0] ?? 0;
        const unwrapped = ring.map(([lng, lat]) => {
          let x = lng;
          while (x - previous > 180) x -= 360;
          while (x - previous < -180) x += 360;
          previous = x;
          return [x, lat] as const;
        });
        for (const shift of [-360, 0, 360])
          unwrapped.forEach(([lng, lat], i) => {
            const x = ((lng + shift + 180) / 360) * WIDTH;
            const y = ((90 - lat) / 180) * HEIGHT;
            if (i === 0) context.moveTo(x, y);
            else context.lineTo(x, y);
          });
      }
  }
  context.fill("evenodd");
  return canvas;
}
