// Reading the panel's server, agent, network and firewall records for the servers view.

const same = (a, b) => a != null && b != null && String(a) === String(b);

// The agent that speaks for a server: the last one the panel listed that was not revoked.
export function agentOf(agents, serverId) {
  let found;
  for (const a of agents ?? []) if (same(a?.server_id, serverId) && !a.revoked_at) found = a;
  return found;
}

// The server's place in the private network, or undefined when it has none.
export function nodeOf(nodes, serverId) {
  return (nodes ?? []).find((n) => same(n?.server_id, serverId))?.mesh ?? undefined;
}

export const servicesOn = (services, serverId) => (services ?? []).filter((s) => same(s?.server_id, serverId));

// What each server card shows of the other lists, gathered in one pass over each list: for a
// fleet, a scan per card would grow with the square of the servers. Keys are ids as text; the
// answers are those of agentOf, nodeOf and servicesOn.
export function indexByServer(agents, nodes, services) {
  const index = new Map();
  const entry = (id) => {
    const key = String(id);
    let e = index.get(key);
    if (!e) index.set(key, (e = { agent: undefined, node: undefined, hasNode: false, services: [] }));
    return e;
  };
  for (const a of agents ?? []) if (a?.server_id != null && !a.revoked_at) entry(a.server_id).agent = a;
  for (const n of nodes ?? []) {
    if (n?.server_id == null) continue;
    const e = entry(n.server_id);
    if (e.hasNode) continue;
    e.hasNode = true;
    e.node = n.mesh ?? undefined;
  }
  for (const s of services ?? []) if (s?.server_id != null) entry(s.server_id).services.push(s);
  return index;
}

const none = Object.freeze({ agent: undefined, node: undefined, services: Object.freeze([]) });

export const onServer = (index, serverId) => (serverId == null ? none : (index.get(String(serverId)) ?? none));

// The servers view's filter: by name or primary IP.
export const serverText = (server) => `${server?.name ?? ''} ${server?.primary_ip ?? ''}`;

// A usage as a whole percent, or null when the panel sent no number.
export function usage(value) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : null;
}

export function meterColour(value) {
  if (value === null) return 'var(--line)';
  if (value >= 90) return 'var(--bad)';
  if (value >= 75) return 'var(--warn)';
  return 'var(--good)';
}

export const newRule = () => ({
  direction: 'in',
  action: 'allow',
  protocol: 'tcp',
  ports: '',
  peer_kind: 'any',
  peer: '',
  comment: '',
  all: false,
});

// The body of a new rule: fields the chosen protocol or peer kind does not use are not sent,
// whatever the form still holds from an earlier choice.
export function ruleBody(form, serverId, confirm) {
  return {
    server_id: form.all ? null : serverId,
    direction: form.direction,
    action: form.action,
    protocol: form.protocol,
    ports: form.protocol === 'icmp' ? '' : form.ports,
    peer_kind: form.peer_kind,
    peer: form.peer_kind === 'cidr' || form.peer_kind === 'server' ? form.peer : null,
    comment: form.comment,
    confirm,
  };
}

// A refusal the user may override: the rule could cut the server off from the panel.
export const needsConfirmation = (text) =>
  ['CONFIRMATION_REQUIRED', 'lose SSH', 'stop answering'].some((m) => text.includes(m));
