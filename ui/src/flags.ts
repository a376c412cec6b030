// Flags read once from the page address when the script starts.
export interface PageFlags {
  overlay: boolean;
  debug: boolean;
}

export function readPageFlags(search: string): PageFlags {
  const query = new URLSearchParams(search);
  return { overlay: query.get("overlay") === "voice-meter", debug: query.get("debug") === "1" };
}
