// Words that name the computer's own tools, which differ by system.

// The web view's user agent names the system: Macintosh, Windows or (X11; Linux …).
export function revealLabel(userAgent = globalThis.navigator?.userAgent ?? '') {
  if (/Macintosh|Mac OS X/.test(userAgent)) return 'Show in Finder';
  if (/Windows/.test(userAgent)) return 'Show in Explorer';
  return 'Show in the file manager';
}
