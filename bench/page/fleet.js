// Panel double scenarios for the page benchmarks: a fleet of servers (each with its agent,
// a private-network node with three peers and a few firewall rules), shared services and
// panel projects, in any size. `node bench/page/fleet.js DIR` writes the two used by
// bench/page/page_bench.js: fleet-large.json (1,000 / 5,000 / 2,000) and fleet-small.json
// (10 / 20 / 20).
import { mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serviceTypes } from '../../frontend/e2e/service-types.js';

export const token = 'bench-token';

export const sizes = {
  large: { servers: 1000, services: 5000, projects: 2000 },
  small: { servers: 10, services: 20, projects: 20 },
};

const regions = ['fra', 'ams', 'lon', 'par', 'waw', 'hel', 'mad', 'mil'];
const roleSets = [['worker'], ['worker', 'proxy'], ['worker', 'proxy', 'builder'], ['worker', 'builder']];

// A fixed sequence, so two runs (and the two fleets) are built alike.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const pad = (n, width) => String(n).padStart(width, '0');
const at = (minutesAgo) => new Date(Date.UTC(2025, 0, 15, 10, 0) - minutesAgo * 60000).toISOString().replace('.000Z', 'Z');

export function fleetScenario({ servers: nServers, services: nServices, projects: nProjects }, seed = 7) {
  const rnd = random(seed);
  const width = Math.max(3, String(nServers).length);
  const servers = [];
  const agents = [];
  const nodes = [];
  const rules = [{ id: 1, server_id: null, direction: 'in', action: 'allow', protocol: 'tcp', ports: '22', peer_kind: 'any', peer: null, comment: 'SSH', text: 'allow in tcp 22 from anywhere' }];
  const firewalls = {};

  for (let i = 1; i <= nServers; i++) {
    const online = i % 25 !== 0;
    servers.push({
      id: i,
      name: `${regions[i % regions.length]}-${pad(i, width)}`,
      primary_ip: `10.${(i >> 8) & 255}.${i & 255}.${(i * 7) % 250}`,
      status: online ? 'online' : 'offline',
      last_seen_at: at(online ? 1 : 90 + i),
    });
    // Every tenth server also has an older, revoked agent listed before its own.
    if (i % 10 === 0) agents.push({ id: 100000 + i, server_id: i, revoked_at: at(5000), roles: ['old'], metrics: {} });
    agents.push({
      id: i,
      server_id: i,
      revoked_at: null,
      roles: roleSets[i % roleSets.length],
      metrics: { cpu_usage: rnd() * 100, memory_usage: 20 + rnd() * 75, disk_usage: 10 + rnd() * 85 },
    });
  }
  for (let i = 1; i <= nServers; i++) {
    const peers = [];
    for (let k = 1; k <= Math.min(3, nServers - 1); k++) {
      const other = servers[(i - 1 + k) % nServers];
      peers.push({ server: other.name, connected: rnd() > 0.05 });
    }
    nodes.push({ server_id: i, mesh: { address: `10.90.${(i >> 8) & 255}.${i & 255}`, peers } });
    rules.push(
      { id: rules.length + 1, server_id: i, direction: 'in', action: 'allow', protocol: 'tcp', ports: '80,443', peer_kind: 'any', peer: null, comment: 'web', text: 'allow in tcp 80,443 from anywhere' },
      { id: rules.length + 2, server_id: i, direction: 'in', action: 'deny', protocol: 'any', ports: '', peer_kind: 'cidr', peer: '192.0.2.0/24', comment: '', text: 'deny in any from 192.0.2.0/24' },
      { id: rules.length + 3, server_id: i, direction: 'in', action: 'allow', protocol: 'tcp', ports: '5432', peer_kind: 'network', peer: null, comment: 'database', text: 'allow in tcp 5432 from the private network' },
    );
    firewalls[String(i)] = { state: { error: null, available: true, applied_at: at(30) }, services: [] };
  }

  const services = [];
  const used = new Map();
  for (let i = 1; i <= nServices; i++) {
    const t = serviceTypes[i % serviceTypes.length].type;
    const short = { postgresql: 'pg', mongodb: 'mongo', rabbitmq: 'mq', meilisearch: 'search' }[t] ?? t;
    const n = (used.get(short) ?? 0) + 1;
    used.set(short, n);
    const roll = rnd();
    services.push({
      id: i,
      name: `${short}-${pad(n, 4)}`,
      type: t,
      server_id: 1 + ((i * 7) % nServers),
      status: roll < 0.9 ? 'running' : roll < 0.95 ? 'failed' : 'starting',
      binding_count: Math.floor(rnd() * 4),
    });
  }

  const projects = [];
  for (let i = 1; i <= nProjects; i++) {
    const envs = [{ name: 'production', stopped_at: null }];
    if (i % 2 === 0) envs.push({ name: 'staging', stopped_at: i % 6 === 0 ? at(600) : null });
    if (i % 7 === 0) envs.push({ name: 'preview', stopped_at: null });
    projects.push({
      id: i,
      name: `app-${pad(i, 4)}`,
      repository_url: i % 5 === 0 ? null : `https://git.example.com/acme/app-${pad(i, 4)}.git`,
      environments: envs,
    });
  }

  return {
    tokens: [{ token, actor: { id: 1, name: 'Bench', email: 'bench@example.com' }, organization: { id: 1, name: 'Fleet' } }],
    servers,
    agents,
    nodes,
    services,
    service_types: serviceTypes,
    projects,
    firewall_rules: rules,
    firewalls,
  };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node bench/page/fleet.js DIR');
    process.exit(2);
  }
  await mkdir(dir, { recursive: true });
  for (const [name, size] of Object.entries(sizes)) {
    const file = join(dir, `fleet-${name}.json`);
    await writeFile(file, JSON.stringify(fleetScenario(size)));
    console.log(file);
  }
}
