// The checks of the settings forms, each answering the refusal to show or null.

export const MAX_DISPLAY_NAME = 50;
export const MIN_PASSWORD = 8;

// Shorter than the setup page's list on purpose: rotation keeps its own.
const ROTATION_COMMON_PASSWORDS = ["password", "12345678", "123456789", "1234567890", "qwerty123", "abcdefgh"];

export function displayNameRefusal(name: string): string | null {
  const trimmed = name.trim();
  if (!trimmed) return "Name cannot be empty";
  if (trimmed.length > MAX_DISPLAY_NAME) return `Name must be ${MAX_DISPLAY_NAME} characters or fewer`;
  return null;
}

export interface RotationFields {
  currentPassword: string;
  newUsername: string;
  newPassword: string;
  confirmPassword: string;
}

export function rotationRefusal(fields: RotationFields): string | null {
  if (!fields.currentPassword) return "Current password is required";
  if (!fields.newUsername.trim()) return "New username is required";
  if (fields.newPassword.length < MIN_PASSWORD) return `New password must be at least ${MIN_PASSWORD} characters`;
  if (ROTATION_COMMON_PASSWORDS.includes(fields.newPassword.toLowerCase()))
    return "Password is too common. Choose a stronger password.";
  if (fields.newPassword !== fields.confirmPassword) return "Passwords do not match";
  return null;
}
