// The names the pinned keys cached for peers whose contact entry has none
// (an answered request carries no name), read again when keys change.
import { useEffect, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import type { ContactRecord } from "../../runtime/records";

export function useKnownNames(contacts: readonly ContactRecord[], peerKeyVersion: number): Record<string, string> {
  const [names, setNames] = useState<Record<string, string>>({});
  const unnamed = contacts.filter((contact) => !contact.displayName).map((contact) => contact.peerId);
  const key = unnamed.join(",");
  useEffect(() => {
    let current = true;
    void Promise.all(
      unnamed.map((peerId) =>
        bridgeApi.commands.db_get_known_key({ peerId }).then(
          (record) => [peerId, typeof record?.displayName === "string" ? record.displayName : ""] as const,
          () => [peerId, ""] as const,
        ),
      ),
    ).then((entries) => current && setNames(Object.fromEntries(entries.filter(([, name]) => name))));
    return () => {
      current = false;
    };
  }, [key, peerKeyVersion]);
  return names;
}
