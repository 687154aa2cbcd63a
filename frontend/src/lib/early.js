import { call } from './bridge.js';

// Calls sent before the views are loaded and parsed, so that their answers are on the way
// while the page starts; each is handed out once, later asks call again.
const started = new Map();

export function startEarly(...methods) {
  for (const method of methods) {
    const answer = call(method);
    answer.catch(() => {}); // the taker sees the failure; unhandled meanwhile is not an error
    started.set(method, answer);
  }
}

export function takeEarly(method) {
  const answer = started.get(method);
  started.delete(method);
  return answer ?? call(method);
}
