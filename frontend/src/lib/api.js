// Functions every view shares: panel calls through the application, and small text forms.
import { call, errorText, onEvent as bridgeOn, offEvents as bridgeOff } from './bridge.js';

export const apiGet = (path) => call('Call', 'GET', path, '');
export const apiPost = (path, body) => call('Call', 'POST', path, JSON.stringify(body ?? {}));
export const apiDelete = (path) => call('Call', 'DELETE', path, '');

export { errorText };

export function timeAgo(timestamp, now = Date.now()) {
  if (!timestamp) return '';
  const then = Date.parse(timestamp);
  if (Number.isNaN(then)) return '';
  const s = (now - then) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} d ago`;
}

export const onEvent = (name, fn) => bridgeOn(name, fn);
export const offEvents = (...names) => bridgeOff(...names);
