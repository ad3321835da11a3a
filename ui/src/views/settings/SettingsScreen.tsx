// The settings screen: display name, identity and its rotation, discovery
// nodes, notifications, theme, audio devices, crash reports, updates, and the
// destructive clean-ups, each section calling one or two operations and
// showing its own failures.
import { useEffect, useRef, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { Theme } from "../../runtime/records";
import { currentTheme, toggleTheme } from "../../runtime/theme";
import { useCopy } from "../clipboard";
import { Confirmed } from "../Confirmed";
import { OpenSidebarButton, useLayout } from "../main/Layout";
import { useSessionData } from "../main/SessionData";
import { AudioDevices } from "./AudioDevices";
import { BlockedPeers } from "./BlockedPeers";
import { CrashReports } from "./CrashReports";
import { DiscoveryNodes } from "./DiscoveryNodes";
import { NotificationSettings } from "./NotificationSettings";
import { RotateIdentity } from "./RotateIdentity";
import { displayNameRefusal, MAX_DISPLAY_NAME } from "./settingsChecks";
import { UpdateCheck } from "./UpdateCheck";
import "./settings.css";

const SAVED_MS = 2000;

export function SettingsScreen() {
  const { state } = useSessionData();
  const { toggleSettings } = useLayout();
  const identity = state?.identity ?? null;
  const [name, setName] = useState("");
  const [nameError, setNameError] = useState("");
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [theme, setTheme] = useState<Theme>("dark");
  const [copied, copy] = useCopy();
  const savedTimer = useRef<number | undefined>(undefined);

  useEffect(() => setName(identity?.display_name ?? ""), [identity?.display_name]);
  useEffect(() => {
    void currentTheme().then(setTheme);
    return () => window.clearTimeout(savedTimer.current);
  }, []);

  const saveName = async () => {
    const refusal = displayNameRefusal(name);
    if (refusal) {
      setNameError(refusal);
      return;
    }
    setNameError("");
    setSaved(false);
    setSaving(true);
    try {
      await bridgeApi.commands.update_display_name({ displayName: name.trim() });
      setSaved(true);
      savedTimer.current = window.setTimeout(() => setSaved(false), SAVED_MS);
    } catch (failure) {
      setNameError(String(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="view settings" aria-label="Settings">
      <header className="view-header">
        <OpenSidebarButton />
        <h2>settings</h2>
        <span className="spacer" />
        <button type="button" className="icon-button" aria-label="Close settings" onClick={toggleSettings}>
          ×
        </button>
      </header>
      <div className="view-body settings-body">
        <section className="card">
          <h3>Display Name</h3>
          <form
            className="row"
            onSubmit={(event) => {
              event.preventDefault();
              void saveName();
            }}
          >
            <input
              placeholder="Display name"
              aria-label="Display name"
              maxLength={MAX_DISPLAY_NAME}
              value={name}
              onChange={(event) => setName(event.target.value)}
            />
            <button type="submit" disabled={saving}>
              {saving ? "..." : "Save"}
            </button>
          </form>
          {saved && <p className="success-text">Saved</p>}
          <p className="error" role={nameError ? "alert" : undefined}>
            {nameError}
          </p>
        </section>

        {identity && (
          <section className="card">
            <h3>Identity</h3>
            <p>{identity.fingerprint}</p>
            <p className="mono break">{identity.public_key}</p>
            <button type="button" className="small" onClick={() => copy(identity.public_key)}>
              {copied ? "Copied" : "Copy"}
            </button>
          </section>
        )}

        <RotateIdentity />

        <DiscoveryNodes />

        <NotificationSettings />

        <section className="card">
          <h3>Theme</h3>
          <button type="button" className="button-secondary" onClick={() => void toggleTheme().then(setTheme)}>
            {theme === "dark" ? "Switch to light" : "Switch to dark"}
          </button>
        </section>

        <AudioDevices />

        <BlockedPeers />
        <CrashReports />

        <UpdateCheck />

        <section className="card">
          <h3>Clear Messages</h3>
          <Confirmed
            label="Delete all messages"
            question="Permanently delete all chat history."
            confirm="Confirm"
            onConfirm={() => bridgeApi.messages.clearAll().catch((failure) => setNameError(String(failure)))}
          />
        </section>

        <section className="card danger-zone">
          <h3>Danger Zone</h3>
          <h4>Clear Known Keys</h4>
          <Confirmed
            label="Delete all known keys"
            question="Remove all TOFU-pinned peer keys. Keys will be re-pinned on next connection."
            confirm="Confirm"
            onConfirm={() => bridgeApi.commands.db_clear_known_keys().catch((failure) => setNameError(String(failure)))}
          />
          <h4>Reset Identity</h4>
          <Confirmed
            label="Reset identity"
            question="Delete your identity and return to setup. You can re-enter the same username and password to get the same keypair back."
            confirm="Confirm reset"
            onConfirm={() =>
              bridgeApi.commands.reset_identity()
                .then(() => window.location.reload())
                .catch((failure) => {
                  log.auth.error("resetting the identity failed:", failure);
                  window.alert(String(failure));
                })
            }
          />
        </section>
      </div>
    </section>
  );
}
