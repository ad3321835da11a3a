// The avatar drawn from a key at a given size.
import { memo, useId } from "react";
import { avatarBits, avatarLabel } from "./avatar";

const BACKGROUND = "#1a1a2e";

export const Avatar = memo(function Avatar({ peerId, size = 32 }: { peerId: string; size?: number }) {
  const clip = useId();
  const bits = avatarBits(peerId);
  const colour = `hsl(${bits.hue}, ${bits.saturation}%, ${bits.lightness}%)`;
  const cell = size / 5;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="img" aria-label={avatarLabel(peerId)}>
      <clipPath id={clip}>
        <rect width={size} height={size} rx={size * 0.2} />
      </clipPath>
      <g clipPath={`url(#${clip})`}>
        <rect width={size} height={size} fill={BACKGROUND} />
        {bits.cells.map((filled, i) =>
          filled ? (
            <rect key={i} x={(i % 5) * cell} y={Math.floor(i / 5) * cell} width={cell} height={cell} fill={colour} />
          ) : null,
        )}
      </g>
    </svg>
  );
});
