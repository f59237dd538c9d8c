import { plural, t } from '../../i18n';
import { ROLES, type ChatGptStatus, type Provider, type Role } from './types';

export function isChatGpt(p: Pick<Provider, 'auth'>): boolean {
  return p.auth === 'chatgpt';
}

const LIVE_STATES = ['pending', 'connected', 'not_enabled', 'reconnect_required'];

// Connected providers get a card; the others are offered in the add dialog.
export function isConnected(p: Provider, chatgpt: ChatGptStatus | null): boolean {
  if (p.configured) return true;
  return isChatGpt(p) && !!chatgpt && LIVE_STATES.includes(chatgpt.state);
}

export function rolesOf(p: Pick<Provider, 'capabilities'>): Role[] {
  return ROLES.filter((r) => p.capabilities?.[r]);
}

export function roleLabel(r: Role): string {
  return t(`providers.roles.${r}`);
}

export function usageText(n: number): string {
  return n > 0 ? plural('providers.usage.some', n) : t('providers.usage.none');
}

export function providerInitials(p: Pick<Provider, 'name' | 'auth'>): string {
  if (isChatGpt(p)) return 'CG';
  return Array.from(p.name.replace(/\s+/g, '')).slice(0, 2).join('').toUpperCase();
}

// Romanian-first: providers with Romanian for every role, then those lacking
// it somewhere, then the coming-soon ones; the given order within each.
function rank(p: Provider): number {
  if (p.coming_soon) return 2;
  return p.without_romanian?.length ? 1 : 0;
}

export function addableOrder(list: Provider[]): Provider[] {
  return list.map((p, i) => ({ p, i })).sort((a, b) => rank(a.p) - rank(b.p) || a.i - b.i).map((x) => x.p);
}

export function searchText(s: string): string {
  return s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

export type RoleFilter = 'all' | Role;

// The dialog's entries: the chosen role, the search (over name and
// description), in Romanian-first order.
export function addableFiltered(list: Provider[], filter: RoleFilter, query: string): Provider[] {
  const q = searchText(query.trim());
  return addableOrder(list).filter(
    (p) => (filter === 'all' || rolesOf(p).includes(filter)) && (!q || searchText(`${p.name} ${p.description}`).includes(q)),
  );
}

export type GroupKey = Role | 'other';

// With "All": grouped by each provider's first role, "Other" for none; the
// order within a group is kept.
export function groupByFirstRole(list: Provider[]): { key: GroupKey; providers: Provider[] }[] {
  const keys: GroupKey[] = [...ROLES, 'other'];
  return keys
    .map((key) => ({ key, providers: list.filter((p) => (rolesOf(p)[0] ?? 'other') === key) }))
    .filter((g) => g.providers.length > 0);
}

// The tags of an entry in the add dialog.
export function entryTags(p: Provider): { text: string; tone: 'neutral' | 'warning' | 'accent' }[] {
  const tags: { text: string; tone: 'neutral' | 'warning' | 'accent' }[] = [];
  if (p.coming_soon) tags.push({ text: t('common.state.comingSoon'), tone: 'neutral' });
  if (p.used_by_agents > 0) tags.push({ text: plural('providers.dialog.needed', p.used_by_agents), tone: 'accent' });
  const roles = rolesOf(p);
  const lacking = roles.filter((r) => p.without_romanian?.includes(r));
  const voiceRoles = roles.filter((r) => r !== 'llm');
  if (lacking.length) {
    const all = voiceRoles.length > 0 && voiceRoles.every((r) => lacking.includes(r)) && lacking.every((r) => r !== 'llm');
    tags.push({
      text: all ? t('providers.dialog.noRomanian') : t('providers.dialog.rolesNoRomanian', { roles: lacking.map(roleLabel).join(', ') }),
      tone: 'warning',
    });
  }
  if (roles.length) for (const r of roles) tags.push({ text: roleLabel(r), tone: 'neutral' });
  else tags.push({ text: t('providers.dialog.noise'), tone: 'neutral' });
  return tags;
}

// Azure Speech regions in the order offered; `mai` marks those that also
// have MAI voices.
export const AZURE_REGIONS: readonly { code: string; name: string; mai: boolean }[] = [
  { code: 'westeurope', name: 'West Europe', mai: true },
  { code: 'francecentral', name: 'France', mai: true },
  { code: 'swedencentral', name: 'Sweden', mai: true },
  { code: 'northeurope', name: 'North Europe', mai: false },
  { code: 'germanywestcentral', name: 'Germany', mai: false },
  { code: 'italynorth', name: 'Italy', mai: false },
  { code: 'switzerlandnorth', name: 'Switzerland', mai: false },
  { code: 'norwayeast', name: 'Norway', mai: false },
  { code: 'uksouth', name: 'UK South', mai: false },
  { code: 'ukwest', name: 'UK West', mai: false },
  { code: 'eastus', name: 'US East', mai: true },
  { code: 'eastus2', name: 'US East 2', mai: true },
  { code: 'westus2', name: 'US West 2', mai: true },
  { code: 'centralus', name: 'US Central', mai: false },
  { code: 'canadacentral', name: 'Canada', mai: true },
  { code: 'southeastasia', name: 'Southeast Asia', mai: true },
];
export const DEFAULT_REGION = 'westeurope';

// The region choice; a saved region outside the list comes first, as saved.
export function regionOptions(saved: string | null | undefined): { value: string; label: string }[] {
  const listed = AZURE_REGIONS.map((r) => ({
    value: r.code,
    label: t(r.mai ? 'providers.card.regionMai' : 'providers.card.regionPlain', { code: r.code, name: r.name }),
  }));
  if (saved && !AZURE_REGIONS.some((r) => r.code === saved)) return [{ value: saved, label: saved }, ...listed];
  return listed;
}

// How the ChatGPT status message is shown: as information while pending or
// when it tells of a cancellation after signing out, else as an error.
const CANCEL_WORDS = ['anulat', 'cancel', 'annullat'];
export function messageTone(s: Pick<ChatGptStatus, 'state' | 'message'>): 'info' | 'error' | null {
  if (!s.message) return null;
  if (s.state === 'pending') return 'info';
  const lower = s.message.toLowerCase();
  if (s.state === 'signed_out' && CANCEL_WORDS.some((w) => lower.includes(w))) return 'info';
  return 'error';
}

export const WELCOMED_KEY = 'corvane.chatgpt.welcomed';

// The Cloud providers page opened on one provider's form (its key, its
// sign-in; `change`: the form that replaces its stored key), or on the list
// when none is named.
export function providerForm(id: string | null | undefined, change = false): string {
  if (!id) return '/providers';
  return `/providers?add=${encodeURIComponent(id)}${change ? '&change=1' : ''}`;
}
