import { memo, useState } from 'react';
import { useFirstRows } from '../../blocks/firstRows';
import { MenuList, type MenuItem } from '../../blocks/Menu';
import { type Lang, t, useLanguage, useTexts } from '../../i18n';
import { agentCell, connectionText, numberBadge, shownNumber } from './numberText';
import { scheduleSummary, scheduleText } from './schedule';
import type { AgentBrief, PhoneNumber, SipAccount } from './types';

interface RowProps {
  number: PhoneNumber;
  agents: AgentBrief[] | undefined;
  accounts: SipAccount[] | undefined;
  menuOpen: boolean;
  // why the number's agent can't take calls now; none when it can
  cantTake: string | undefined;
  // why it takes them on a backup; none when it runs on its own engines
  onBackup: string | undefined;
  // the texts' language: a row redraws when it changes
  lang: Lang;
  onEdit: (n: PhoneNumber) => void;
  onMenu: (n: PhoneNumber, trigger: HTMLElement) => void;
}

// A row re-renders only when its number, the lists it names or its menu
// state change; its menu trigger opens the table's one shared menu.
const NumberRow = memo(function NumberRow({ number: n, agents, accounts, menuOpen, cantTake, onBackup, onEdit, onMenu }: RowProps) {
  useTexts();
  const shown = shownNumber(n);
  const agent = agentCell(n, agents);
  return (
    <tr className="call-row number-row" data-number-id={n.id} onClick={() => onEdit(n)}>
      <td>
        <span className="number-cell">
          <span className="square-badge" aria-hidden="true">
            {numberBadge(n)}
          </span>
          <button
            type="button"
            className="link-button cell-main"
            aria-label={t('numbers.table.edit', { number: shown })}
            onClick={(e) => {
              e.stopPropagation();
              onEdit(n);
            }}
          >
            {shown}
          </button>
          {n.label && n.label !== n.e164 ? <span className="muted number-label">{n.label}</span> : null}
        </span>
      </td>
      <td className="connection-cell">{connectionText(n, accounts)}</td>
      <td>
        <span className={`agent-cell tone-${agent.tone}`} title={agent.error ? t('numbers.table.errorTitle', { name: agent.text }) : undefined}>
          {agent.text}
          {agent.error ? <span className="tag tag-danger">{t('numbers.table.errorTag')}</span> : null}
        </span>
        {cantTake ? (
          <span className="agent-cant-take tone-danger" data-testid="number-agent-cant-take">
            {t('numbers.table.cantTakeCalls', { reason: cantTake })}
          </span>
        ) : onBackup ? (
          <span className="agent-on-backup" data-testid="number-agent-on-backup">
            {onBackup}
          </span>
        ) : null}
      </td>
      <td className="schedule-cell" title={scheduleSummary(n.schedule)}>
        {scheduleText(n.schedule)}
      </td>
      <td className="col-menu" onClick={(e) => e.stopPropagation()}>
        <button
          type="button"
          className="icon-button menu-trigger"
          aria-label={t('common.actions.moreActions')}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(e) => onMenu(n, e.currentTarget)}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown' && !menuOpen) {
              e.preventDefault();
              onMenu(n, e.currentTarget);
            }
          }}
        >
          ⋯
        </button>
      </td>
    </tr>
  );
});

// A row's menu: edit, the Twilio route change, removal.
function rowItems(n: PhoneNumber, sipReady: boolean, on: Pick<Props, 'onEdit' | 'onRoute' | 'onRemove'>): MenuItem[] {
  const items: MenuItem[] = [{ label: t('numbers.table.menuEdit'), onSelect: () => on.onEdit(n) }];
  if (n.provider === 'twilio') {
    if (n.route === 'sip') items.push({ label: t('numbers.table.toTunnel'), onSelect: () => on.onRoute(n, 'stream') });
    else items.push({ label: t('numbers.table.toSip'), disabled: !sipReady, onSelect: () => on.onRoute(n, 'sip') });
  }
  items.push({ label: t('numbers.table.remove'), danger: true, onSelect: () => on.onRemove(n) });
  return items;
}

// Rows drawn before the first paint; the rest follow.
const FIRST_ROWS = 40;

interface Props {
  numbers: PhoneNumber[];
  agents: AgentBrief[] | undefined;
  accounts: SipAccount[] | undefined;
  sipReady: boolean;
  // by agent id, why the agent can't take calls now
  unready?: Record<string, string>;
  // by agent id, why the agent takes its calls on a backup
  onBackup?: Record<string, string>;
  onEdit: (n: PhoneNumber) => void;
  onRoute: (n: PhoneNumber, route: 'sip' | 'stream') => void;
  onRemove: (n: PhoneNumber) => void;
}

export function NumbersTable({ numbers, agents, accounts, sipReady, unready, onBackup, onEdit, onRoute, onRemove }: Props) {
  const [menu, setMenu] = useState<{ id: string; trigger: HTMLElement } | null>(null);
  const [onMenu] = useState(() => (n: PhoneNumber, trigger: HTMLElement) =>
    setMenu((open) => (open && open.id === n.id ? null : { id: n.id, trigger })),
  );
  // The page hands new handlers on each render: the rows get stable ones.
  const [handlers] = useState(() => ({ current: { onEdit, onRoute, onRemove } }));
  handlers.current = { onEdit, onRoute, onRemove };
  const [edit] = useState(() => (n: PhoneNumber) => handlers.current.onEdit(n));
  const lang = useLanguage();
  const rows = useFirstRows(numbers, FIRST_ROWS);
  const menuNumber = menu ? numbers.find((n) => n.id === menu.id) : undefined;
  return (
    // A control reached by Tab in the table scrolled sideways comes into
    // view whole: the browser leaves one that shows in part where it is.
    <div className="card table-card" onFocus={(e) => e.target.scrollIntoView?.({ block: 'nearest', inline: 'nearest' })}>
      <table className="calls-table numbers-table">
        <thead>
          <tr>
            <th className="col-number">{t('numbers.table.number')}</th>
            <th className="col-connection">{t('numbers.table.connection')}</th>
            <th className="col-agent">{t('numbers.table.agent')}</th>
            <th className="col-schedule">{t('numbers.table.schedule')}</th>
            <th className="col-menu">
              <span className="visually-hidden">{t('common.actions.moreActions')}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {rows.map((n) => (
            <NumberRow
              key={n.id}
              number={n}
              agents={agents}
              accounts={accounts}
              menuOpen={menu?.id === n.id}
              cantTake={n.agent_id ? unready?.[n.agent_id] : undefined}
              onBackup={n.agent_id ? onBackup?.[n.agent_id] : undefined}
              lang={lang}
              onEdit={edit}
              onMenu={onMenu}
            />
          ))}
        </tbody>
      </table>
      {menu && menuNumber && menu.trigger.isConnected ? (
        <MenuList key={menu.id} items={rowItems(menuNumber, sipReady, handlers.current)} trigger={menu.trigger} onClose={() => setMenu(null)} />
      ) : null}
    </div>
  );
}
