// Pure pieces of the services view: the name proposed for a new service, colours and labels.

const shortNames = { postgresql: 'pg', mongodb: 'mongo', rabbitmq: 'mq', meilisearch: 'search' };

export const shortName = (type) => (Object.hasOwn(shortNames, type) ? shortNames[type] : type);

// "<short>-main", or the first of "<short>-main-2", "-3", … that no listed service uses.
export function proposeName(type, services) {
  const taken = new Set((services ?? []).map((s) => s?.name));
  const base = `${shortName(type)}-main`;
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

export function statusColour(status) {
  if (status === 'running') return 'var(--good-text)';
  if (status === 'failed') return 'var(--bad)';
  return 'var(--warn-text)';
}

export const onlineServers = (servers) => (servers ?? []).filter((s) => s?.status === 'online');

// Ids arrive as numbers or texts; they are compared in their text form.
const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

export const typeTitle = (type, types) => (types ?? []).find((t) => t?.type === type)?.title || type;

export const serverName = (id, servers) => (servers ?? []).find((s) => sameId(s?.id, id))?.name ?? '—';

// typeTitle and serverName for a whole table at once: one pass over the types and the servers
// instead of one per row. The first listed record wins, as with find.
export function serviceLabels(types, servers) {
  const titles = new Map();
  for (const t of types ?? []) if (t && !titles.has(t.type)) titles.set(t.type, t.title);
  const names = new Map();
  for (const s of servers ?? []) if (s?.id != null && !names.has(String(s.id))) names.set(String(s.id), s.name);
  return {
    title: (type) => titles.get(type) || type,
    server: (id) => (id == null ? '—' : (names.get(String(id)) ?? '—')),
  };
}

// A service can go when no app uses it and it is not already on its way out.
export const deletable = (service) => !(service.binding_count > 0) && service.status !== 'deleting';

// For an input's pattern attribute: browsers compile it with the v flag, where a bare dash
// at the end of a class is a syntax error and the whole check silently goes away.
export const namePattern = '[a-z][a-z0-9\\-]*';
