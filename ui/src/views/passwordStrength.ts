// How strong a new password is: a score from 0 to 3 and its label.

export const MIN_PASSWORD_LENGTH = 8;

const COMMON_PASSWORDS = new Set([
  "password",
  "12345678",
  "123456789",
  "1234567890",
  "qwerty123",
  "abcdefgh",
  "iloveyou",
  "trustno1",
  "sunshine1",
  "password1",
]);

export type StrengthLabel = "Too short" | "Too common" | "Weak" | "Fair" | "Strong";

export interface Strength {
  score: 0 | 1 | 2 | 3;
  label: StrengthLabel;
}

export function passwordStrength(password: string): Strength {
  if (password.length < MIN_PASSWORD_LENGTH) return { score: 0, label: "Too short" };
  if (COMMON_PASSWORDS.has(password.toLowerCase())) return { score: 0, label: "Too common" };
  const classes = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^a-zA-Z0-9]/].filter((re) => re.test(password)).length;
  if (classes <= 1) return { score: 1, label: "Weak" };
  if (password.length < 12 || classes === 2) return { score: 2, label: "Fair" };
  return { score: 3, label: "Strong" };
}
