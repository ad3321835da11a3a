// Which rows of a long message list are drawn: those in view and 20 on either
// side, with empty space standing in for the rest. Short lists draw every row.

export const VIRTUAL_THRESHOLD = 200;
const OVERSCAN = 20;

export interface ListGeometry {
  count: number;
  scrollTop: number;
  viewHeight: number;
  scrollHeight: number;
}

export interface RowWindow {
  start: number;
  end: number;
  /** Heights in pixels of the space above and below the drawn rows. */
  above: number;
  below: number;
}

export function rowWindow({ count, scrollTop, viewHeight, scrollHeight }: ListGeometry): RowWindow {
  if (count <= VIRTUAL_THRESHOLD) return { start: 0, end: count, above: 0, below: 0 };
  const height = Math.min(80, Math.max(24, scrollHeight / count));
  const first = Math.floor(scrollTop / height);
  const visible = Math.ceil(viewHeight / height);
  const start = Math.max(0, Math.min(count, first - OVERSCAN));
  const end = Math.min(count, first + visible + OVERSCAN);
  return { start, end, above: start * height, below: (count - end) * height };
}
