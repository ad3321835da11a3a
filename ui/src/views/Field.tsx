// A text or password field of the onboarding forms, offered to the system's
// credential filling under `autoComplete`.
export function Field(props: {
  type: "text" | "password";
  placeholder: string;
  autoComplete: "username" | "new-password" | "current-password";
  value: string;
  onChange: (value: string) => void;
  maxLength?: number;
  autoFocus?: boolean;
}) {
  const { onChange, ...rest } = props;
  return <input {...rest} onChange={(e) => onChange(e.target.value)} />;
}
