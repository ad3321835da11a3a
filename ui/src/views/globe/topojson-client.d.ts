// Types for the one topojson-client function the globe uses, on the land
// outlines it ships: a topology whose objects decode to polygons.
declare module "topojson-client" {
  export interface GeometryCollection {
    type: "GeometryCollection";
    geometries: unknown[];
  }

  export interface Topology<Objects> {
    type: "Topology";
    objects: Objects;
    arcs: number[][][];
  }

  type Position = number[];
  type Polygonal = { type: "Polygon"; coordinates: Position[][] } | { type: "MultiPolygon"; coordinates: Position[][][] };

  export function feature<Objects>(
    topology: Topology<Objects>,
    object: GeometryCollection,
  ): { type: "FeatureCollection"; features: { geometry: Polygonal }[] };
}
