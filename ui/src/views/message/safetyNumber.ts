// The safety number two users compare out of band: twelve five-digit groups
// read from SHA-256 of both public keys, sorted so both sides get the same.

export function sortedKeys(a: string, b: string): string {
  return [a, b].sort().join("");
}

export function safetyNumberFromDigest(m: Uint8Array): string {
  const groups: string[] = [];
  for (let i = 0; i < 12; i++) {
    const v = m[2 * i] * 4096 + m[2 * i + 1] * 16 + (m[2 * i + 2] >> 4);
    groups.push(String(v % 100000).padStart(5, "0"));
  }
  return groups.join(" ");
}

export async function safetyNumber(localKey: string, remoteKey: string): Promise<string> {
  const bytes = new TextEncoder().encode(sortedKeys(localKey, remoteKey));
  return safetyNumberFromDigest(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)));
}
