// What the main area shows for a group until group conversations are drawn:
// the group's name and member count under the common header.
import { OpenSidebarButton, useLayout } from "./Layout";
import { useSessionData } from "./SessionData";

export function GroupHeader({ groupId }: { groupId: string }) {
  const { groups } = useSessionData();
  const { closeView } = useLayout();
  const group = groups.find((entry) => entry.id === groupId);
  return (
    <section className="view">
      <header className="view-header">
        <OpenSidebarButton />
        <strong>{group?.name}</strong>
        <span className="hint">{group?.members.length ?? 0} members</span>
        <span className="spacer" />
        <button type="button" className="icon-button" aria-label="Close conversation" onClick={closeView}>
          ×
        </button>
      </header>
    </section>
  );
}
