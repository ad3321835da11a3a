// The HTML markers over the globe: a green triangle per server, a pulsing
// blue dot per own device, each with a tooltip that fades in on hover. The
// shared style sheet is added to the document once.
import type { Marker } from "./globeScene";

const STYLE_ID = "globe-marker-styles";
const STYLES = `
@keyframes globe-pulse {
  0%, 100% { box-shadow: 0 0 4px #3b82f688; }
  50% { box-shadow: 0 0 10px #3b82f6cc, 0 0 20px #3b82f644; }
}
.globe-marker { position: absolute; left: 0; top: 0; cursor: pointer; pointer-events: auto; }
.globe-marker.server { width: 12px; height: 10px; background: #22c55e; clip-path: polygon(50% 0, 100% 100%, 0 100%); filter: drop-shadow(0 0 4px #22c55e88); }
.globe-marker.local-peer { width: 8px; height: 8px; box-sizing: border-box; border-radius: 50%; background: #3b82f6; border: 1px solid #2563eb; box-shadow: 0 0 4px #3b82f688; animation: globe-pulse 2s ease-in-out infinite; }
.globe-tooltip { position: absolute; left: 0; top: 0; transform: translate(-50%, calc(-100% - 6px)); font: 11px monospace; color: #e2e8f0; background: #1e293b; border: 1px solid #334155; border-radius: 4px; padding: 2px 6px; white-space: nowrap; opacity: 0; transition: opacity 0.15s; pointer-events: none; }
.globe-tooltip.shown { opacity: 1; }
`;

export function installMarkerStyles(): void {
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.appendChild(style);
}

export interface PlacedMarker {
  marker: Marker;
  element: HTMLElement;
  tooltip: HTMLElement;
}

/** Makes the marker's element and tooltip inside `layer`; a click hands the marker to `onClick`. */
export function placeMarker(layer: HTMLElement, marker: Marker, onClick: (marker: Marker) => void): PlacedMarker {
  const element = document.createElement("div");
  element.className = `globe-marker ${marker.kind}`;
  element.setAttribute("role", "button");
  element.setAttribute("aria-label", marker.label);
  element.dataset.markerId = marker.id;
  const tooltip = document.createElement("div");
  tooltip.className = "globe-tooltip";
  tooltip.textContent = marker.label;
  element.addEventListener("mouseenter", () => tooltip.classList.add("shown"));
  element.addEventListener("mouseleave", () => tooltip.classList.remove("shown"));
  element.addEventListener("click", () => onClick(marker));
  layer.append(element, tooltip);
  return { marker, element, tooltip };
}
