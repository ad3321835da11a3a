// The message search panel: full-text search 300 ms after the last keystroke,
// the best 20 matches with their highlighted snippets; choosing one hands its
// message ID to the conversation.
import { useEffect, useRef, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { SearchResult } from "../../runtime/records";
import { timeLabel } from "../message/labels";
import { snippetParts } from "./snippet";

export const SEARCH_DELAY_MS = 300;
export const SEARCH_LIMIT = 20;

/** The message store's search: nothing for blank text, else the index with the text as typed. */
export async function searchMessages(query: string, limit: number): Promise<SearchResult[]> {
  if (!query.trim()) return [];
  return bridgeApi.commands.db_search_messages({ query, limit });
}

export function SearchPanel({ onChoose, onClose }: { onChoose: (messageId: string) => void; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<SearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const onChange = (text: string) => {
    setQuery(text);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      if (!text.trim()) {
        setResults([]);
        setSearching(false);
        return;
      }
      setSearching(true);
      searchMessages(text, SEARCH_LIMIT)
        .then(setResults)
        .catch((failure) => {
          log.db.error("search failed:", failure);
          setResults([]);
        })
        .finally(() => setSearching(false));
    }, SEARCH_DELAY_MS);
  };

  return (
    <div className="search-panel">
      <div className="search-field">
        <input
          autoFocus
          placeholder="Search all messages..."
          aria-label="Search all messages"
          value={query}
          onChange={(event) => onChange(event.target.value)}
          onKeyDown={(event) => event.key === "Escape" && onClose()}
        />
        {searching && <span className="hint">searching...</span>}
        <button type="button" className="icon-button" aria-label="Close search" onClick={onClose}>
          ×
        </button>
      </div>
      {query.trim() && !searching && results.length === 0 && <p className="hint">No results found</p>}
      {results.length > 0 && (
        <ul className="search-results">
          {results.map((result) => (
            <li key={result.messageId}>
              <button type="button" onClick={() => onChoose(result.messageId)}>
                <span className="search-head">
                  <strong>{result.senderName || "Unknown"}</strong>
                  <span className="hint">{timeLabel(result.timestamp)}</span>
                </span>
                <span className="snippet">
                  {snippetParts(result.snippet).map((part, i) => (part.marked ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>))}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
