// Pure pieces of the repositories view and the repository deploy view: labels, names, the
// launch request and when following a launch may stop.

// Ids arrive as numbers or texts; they are compared in their text form.
const sameId = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined && String(a) === String(b);

export function accountLabel(c) {
  const via = c?.kind === 'app' ? 'GitHub App' : (c?.provider ?? '');
  return `${c?.name ?? ''} (${via} · ${c?.username ?? ''})`;
}

export function repositoriesPath(connection, search) {
  return `/git/connections/${encodeURIComponent(String(connection))}/repositories?search=${encodeURIComponent(search ?? '')}`;
}

// The part after the last "/": "acme/shop" clones into "shop".
export function folderName(repository) {
  const text = repository ?? '';
  return text.slice(text.lastIndexOf('/') + 1);
}

export function projectSlug(repository) {
  const slug = folderName(repository)
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug || 'app';
}

export const namePattern = /^[a-z0-9][a-z0-9-]*$/;

export function splitAddresses(text) {
  return (text ?? '')
    .split(/[\s,;]+/)
    .map((a) => a.trim().toLowerCase())
    .filter((a) => a !== '');
}

export function deployableServers(servers, agents) {
  return (servers ?? []).filter(
    (s) =>
      s?.status === 'online' &&
      (agents ?? []).some(
        (a) => sameId(a?.server_id, s.id) && !a.revoked_at && Array.isArray(a.roles) && a.roles.includes('worker'),
      ),
  );
}

export const DEFAULT_MANAGED = ['postgresql', 'redis'];

// The plan's service needs this view can offer choices for; the panel cannot run the others.
export function handledServices(plan, managed) {
  return (plan?.services ?? []).filter((s) => managed.includes(s?.type));
}

export const askedSecrets = (plan) => (plan?.secrets ?? []).filter((s) => s?.source === 'ask');

// Where a service of `type` may come from: running shared ones (the chosen server's first),
// a new shared one, or one for this environment alone.
export function serviceOptions(type, { services, servers, serverId, project, environment }) {
  const running = (services ?? []).filter((s) => s?.type === type && s.status === 'running');
  const here = running.filter((s) => sameId(s.server_id, serverId));
  const elsewhere = running.filter((s) => !sameId(s.server_id, serverId));
  const serverName = (id) => (servers ?? []).find((s) => sameId(s?.id, id))?.name || 'another server';
  return [
    ...here.map((s) => ({
      value: s.name,
      label: `shared ${s.name} (its own database inside; ${s.binding_count ?? 0} app(s))`,
    })),
    ...elsewhere.map((s) => ({
      value: s.name,
      label: `shared ${s.name} on ${serverName(s.server_id)}, over the private network`,
    })),
    { value: 'new', label: `a new shared ${type}` },
    { value: 'dedicated', label: `one only for ${project}/${environment}` },
  ];
}

// The choices with every handled need pointing at an option that is still offered: a shared
// service that is gone falls back to the first option; what is still offered stays.
export function fixChoices(needs, uses, optionsFor) {
  const fixed = { ...uses };
  for (const need of needs) {
    const values = optionsFor(need.type).map((o) => o.value);
    if (!values.includes(fixed[need.type])) fixed[need.type] = values[0];
  }
  return fixed;
}

export function canLaunch(analysis, form) {
  return (
    !!analysis &&
    analysis.plan?.stack !== 'unknown' &&
    !!form.server_id &&
    namePattern.test(form.project) &&
    namePattern.test(form.environment)
  );
}

// The body of POST /launches. Branch and commit are the analysed ones, whatever the branch
// field says now. A secret left empty is not sent, so that it can be set later in the panel.
export function launchBody(target, analysis, form, { servers, managed }) {
  const server = (servers ?? []).find((s) => sameId(s?.id, form.server_id));
  const secrets = {};
  for (const [name, value] of Object.entries(form.secrets ?? {}))
    if (value !== '' && value != null) secrets[name] = value;
  return {
    connection_id: target.connection,
    repository_id: target.id,
    branch: analysis.branch,
    commit: analysis.commit,
    project: form.project,
    environment: form.environment,
    // The server's id goes back as the panel gave it, number or text.
    server_id: server ? server.id : form.server_id,
    auto_deploy: form.auto_deploy,
    plan: analysis.plan,
    services: handledServices(analysis.plan, managed).map((s) => ({
      type: s.type,
      binding: s.binding,
      use: form.uses[s.type],
    })),
    domains: splitAddresses(form.domains),
    secrets,
  };
}

export const keptEvents = (events) => (events ?? []).filter((e) => e?.message && e.type !== 'status_changed');

const settledOperation = ['failed', 'cancelled'];
const settledBuild = ['failed', 'cancelled'];
const settledDeployment = ['completed', 'failed', 'rolled_back', 'awaiting_approval', 'rejected'];

export function pollDone(operationStatus, build, deploymentStatus) {
  return (
    settledOperation.includes(operationStatus) ||
    settledBuild.includes(build?.status) ||
    settledDeployment.includes(deploymentStatus)
  );
}

// How a step's status is drawn: which icon, in which colour, turning or not.
export function stepLook(status) {
  if (status === 'completed') return { icon: 'check', colour: 'var(--good)', spin: false };
  if (status === 'failed') return { icon: 'cross', colour: 'var(--bad)', spin: false };
  if (status === 'running') return { icon: 'loader', colour: 'var(--muted)', spin: true };
  return { icon: 'pending', colour: 'var(--muted)', spin: false };
}

export const capitalise = (text) => (text ? text[0].toUpperCase() + text.slice(1) : '');
