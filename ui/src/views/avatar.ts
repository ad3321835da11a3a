// The picture of a key: a colour and a mirrored 5 x 5 pattern, both read
// from the key's first eight bytes, so every device draws the same one.

export interface AvatarBits {
  hue: number;
  saturation: number;
  lightness: number;
  /** 25 cells, row by row; true where the cell is filled. */
  cells: boolean[];
}

function byteAt(hex: string, index: number): number {
  const value = parseInt(hex.slice(index * 2, index * 2 + 2), 16);
  return Number.isNaN(value) ? 0 : value;
}

export function avatarBits(key: string): AvatarBits {
  const b = Array.from({ length: 8 }, (_, i) => byteAt(key, i));
  const bit = (k: number) => ((b[4 + (k >> 3)] >> (k & 7)) & 1) === 1;
  const cells: boolean[] = [];
  for (let row = 0; row < 5; row++) {
    const [u0, u1, u2] = [bit(row * 3), bit(row * 3 + 1), bit(row * 3 + 2)];
    cells.push(u0, u1, u2, u1, u0);
  }
  return {
    hue: (b[0] + 256 * b[1]) % 360,
    saturation: 50 + (b[2] % 30),
    lightness: 55 + (b[3] % 15),
    cells,
  };
}

export function avatarLabel(key: string): string {
  return `Avatar for ${key.slice(-6)}`;
}
