// The deploy tab's words and its console: what the set-up wizard's events make of it.

// The console keeps only the end of a long run.
export const maxLogLines = 5000;

// The project name the panel accepts, made from a folder's name.
export function slug(name) {
  const s = String(name ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return s || 'app';
}

const isDots = (line) => /^\.+$/.test(line);

// The log with one more "setup:log" value: a run of dots continues the last line (a poll
// writes one dot per check), anything else is a line of its own.
export function appendLog(log, line, max = maxLogLines) {
  const text = String(line ?? '');
  let next;
  if (isDots(text) && log.length > 0) next = [...log.slice(0, -1), log[log.length - 1] + text];
  else next = [...log, text];
  return next.length > max ? next.slice(next.length - max) : next;
}

// A step header such as "[3/10] Choose the server".
export const isStepLine = (line) => /^\[\d+\/\d+\]/.test(line ?? '');

// A line cut where a long run without spaces (an image reference, a URL, a path) may wrap:
// after its "/", "@" and ":" (a run of them, as in "https://", stays whole). Left alone, such
// a run wraps as a whole onto the next line and breaks at the edge, far from the word before
// it. The parts joined give the line back.
export function wrapParts(line, long = 40) {
  const parts = [];
  let open = '';
  for (const token of String(line ?? '').split(/(\s+)/)) {
    const pieces = token.length < long ? [token] : token.split(/(?<=[/@:])(?=[^/@:])/);
    open += pieces[0];
    for (const piece of pieces.slice(1)) {
      parts.push(open);
      open = piece;
    }
  }
  parts.push(open);
  return parts;
}

// What the console echoes for an answer: never a secret's text.
export function echoText(prompt, answer) {
  switch (prompt?.kind) {
    case 'secret':
      return answer ? '••••••' : '(skipped)';
    case 'choose': {
      const options = prompt.options ?? [];
      const i = /^\d+$/.test(answer) ? Number(answer) : -1;
      return i >= 0 && i < options.length ? options[i] : answer;
    }
    default:
      return answer || '(default)';
  }
}

export const echoLine = (prompt, answer) => `  ↳ ${echoText(prompt, answer)}`;

// The final line of a run from the text of "setup:done".
export function resultOf(done, noDeploy) {
  if (done) return { ok: false, text: String(done) };
  return { ok: true, text: noDeploy ? 'Set up. Deploy it when you are ready.' : 'Done.' };
}

// How many of the "setup:log" values in `buffered` the snapshot's lines already hold: the
// values that arrived while the snapshot was taken are in both. The snapshot's dots are
// already joined to their lines, so both sides are compared as the text they make.
export function overlap(snapshot, buffered) {
  const tail = snapshot
    .slice(-(buffered.length + 1))
    .map((line) => '\n' + line)
    .join('');
  let text = '';
  let found = 0;
  buffered.forEach((value, i) => {
    text += isDots(value) ? value : '\n' + value;
    if (tail.endsWith(text)) found = i + 1;
  });
  return found;
}

export const emptyState = () => ({ running: false, log: [], prompt: null, result: null });

// The state after one event, as [name, value]. `noDeploy` words a successful end. Output and
// questions mean a set-up runs, whoever started it; the first of a run started elsewhere
// replaces what the last run left.
export function applyEvent(state, [name, value], noDeploy = false) {
  const live = state.running ? state : { ...state, running: true, log: [], result: null };
  switch (name) {
    case 'setup:log':
      return { ...live, log: appendLog(live.log, value) };
    case 'setup:prompt':
      return { ...live, prompt: value };
    case 'setup:done':
      return { ...state, running: false, prompt: null, result: resultOf(value, noDeploy) };
    default:
      return state;
  }
}

// The state of a panel opened while a set-up runs or after one ended: the application's
// snapshot (SetupState), then the events that arrived since the panel subscribed, less the
// log lines the snapshot already holds.
export function restore(snapshot, buffered, noDeploy = false) {
  const lines = snapshot?.log ?? [];
  let state = {
    running: !!snapshot?.running,
    log: lines.reduce((log, line) => appendLog(log, line), []),
    prompt: snapshot?.prompt ?? null,
    result: snapshot?.running || snapshot?.result == null ? null : resultOf(snapshot.result, noDeploy),
  };
  const logged = buffered.filter(([name]) => name === 'setup:log').map(([, value]) => value);
  let skip = overlap(lines, logged);
  for (const event of buffered) {
    if (event[0] === 'setup:log' && skip > 0) {
      skip--;
      continue;
    }
    state = applyEvent(state, event, noDeploy);
  }
  return state;
}
