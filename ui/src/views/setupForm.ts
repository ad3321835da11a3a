// The checks of the setup form, in the order the user meets them.
import { MIN_PASSWORD_LENGTH, passwordStrength } from "./passwordStrength";

export const MAX_USERNAME_LENGTH = 50;

export interface SetupInput {
  username: string;
  password: string;
  confirm: string;
}

/** The first refusal of the form's input, or null when it may be submitted. */
export function setupRefusal({ username, password, confirm }: SetupInput): string | null {
  const name = username.trim();
  if (name.length === 0) return "Username cannot be empty";
  if (name.length > MAX_USERNAME_LENGTH) return "Username must be 50 characters or fewer";
  if (password.length < MIN_PASSWORD_LENGTH) return "Password must be at least 8 characters";
  if (passwordStrength(password).score === 0) return "Password is too common. Choose a stronger password.";
  if (password !== confirm) return "Passwords do not match";
  return null;
}

/** Whether "Create Identity" can be pressed (besides a command in flight). */
export function setupSubmittable({ username, password, confirm }: SetupInput): boolean {
  return username.trim().length > 0 && password.length >= MIN_PASSWORD_LENGTH && password === confirm;
}
