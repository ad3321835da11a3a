// The Audio Devices section of the settings: nothing but a button until the
// user asks, then the microphone and speaker choosers over the engine's
// device list, each starting at the stored preference.
import { useId, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { reportFailure as report } from "../../runtime/log";
import type { AudioDeviceIds, MediaDevice, MediaDeviceList } from "../../runtime/records";

const CHOOSERS = [
  { label: "Microphone", which: "input", list: "audioInputs", key: "audioInputDeviceId" },
  { label: "Speaker", which: "output", list: "audioOutputs", key: "audioOutputDeviceId" },
] as const;

function Chooser(props: {
  label: string;
  fallback: string;
  devices: MediaDevice[];
  value: string | null;
  onChoose: (deviceId: string) => void;
}) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{props.label}</label>
      <select id={id} value={props.value ?? ""} onChange={(event) => props.onChoose(event.target.value)}>
        <option value="">System default</option>
        {props.devices.map((device) => (
          <option key={device.id} value={device.id}>
            {device.label || `${props.fallback} (${device.id.slice(0, 8)})`}
          </option>
        ))}
      </select>
    </div>
  );
}

export function AudioDevices() {
  const [devices, setDevices] = useState<MediaDeviceList | null>(null);
  const [chosen, setChosen] = useState<AudioDeviceIds>({ audioInputDeviceId: null, audioOutputDeviceId: null });

  const load = async () => {
    const empty = { audioInputs: [], audioOutputs: [], videoInputs: [] };
    const [list, ids] = await Promise.all([
      bridgeApi.call.devices().catch(() => empty),
      bridgeApi.call.audioDeviceIds().catch(() => ({ audioInputDeviceId: null, audioOutputDeviceId: null })),
    ]);
    setDevices(list);
    setChosen(ids);
  };

  const choose = (which: "input" | "output") => (deviceId: string) => {
    const key = CHOOSERS.find((chooser) => chooser.which === which)!.key;
    setChosen((current) => ({ ...current, [key]: deviceId || null }));
    bridgeApi.call.setAudioDeviceId({ which, deviceId: deviceId || null }).catch(report("setAudioDeviceId"));
  };

  return (
    <section className="card">
      <h3>Audio Devices</h3>
      {devices ? (
        CHOOSERS.map(({ label, which, list, key }) => (
          <Chooser
            key={which}
            label={label}
            fallback={label}
            devices={devices[list]}
            value={chosen[key]}
            onChoose={choose(which)}
          />
        ))
      ) : (
        <button type="button" className="button-secondary" onClick={() => void load()}>
          Load audio devices
        </button>
      )}
    </section>
  );
}
