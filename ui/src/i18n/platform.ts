// The desktop the interface runs on, as far as its words are concerned.
export type Platform = "macos" | "linux";

/** macOS web views name the Mac in their user agent; every other desktop gets the generic wording. */
export function detectPlatform(userAgent: string): Platform {
  return /Macintosh|Mac OS X/.test(userAgent) ? "macos" : "linux";
}

export function currentPlatform(): Platform {
  return detectPlatform(typeof navigator !== "undefined" ? (navigator.userAgent ?? "") : "");
}
