import { Menu, type MenuItem } from '../../blocks/Menu';
import { t } from '../../i18n';
import { agentCell, connectionText, numberBadge, shownNumber } from './numberText';
import { scheduleSummary, scheduleText } from './schedule';
import type { AgentBrief, PhoneNumber, SipAccount } from './types';

export function NumbersTable({ numbers, agents, accounts, sipReady, onEdit, onRoute, onRemove }: {
  numbers: PhoneNumber[];
  agents: AgentBrief[] | undefined;
  accounts: SipAccount[] | undefined;
  sipReady: boolean;
  onEdit: (n: PhoneNumber) => void;
  onRoute: (n: PhoneNumber, route: 'sip' | 'stream') => void;
  onRemove: (n: PhoneNumber) => void;
}) {
  return (
    <div className="card table-card">
      <table className="calls-table numbers-table">
        <thead>
          <tr>
            <th>{t('numbers.table.number')}</th>
            <th>{t('numbers.table.connection')}</th>
            <th>{t('numbers.table.agent')}</th>
            <th>{t('numbers.table.schedule')}</th>
            <th className="col-menu">
              <span className="visually-hidden">{t('common.actions.moreActions')}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {numbers.map((n) => {
            const shown = shownNumber(n);
            const agent = agentCell(n, agents);
            const items: MenuItem[] = [{ label: t('numbers.table.menuEdit'), onSelect: () => onEdit(n) }];
            if (n.provider === 'twilio') {
              if (n.route === 'sip') items.push({ label: t('numbers.table.toTunnel'), onSelect: () => onRoute(n, 'stream') });
              else items.push({ label: t('numbers.table.toSip'), disabled: !sipReady, onSelect: () => onRoute(n, 'sip') });
            }
            items.push({ label: t('numbers.table.remove'), danger: true, onSelect: () => onRemove(n) });
            return (
              <tr key={n.id} className="call-row number-row" data-number-id={n.id} onClick={() => onEdit(n)}>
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
                </td>
                <td className="schedule-cell" title={scheduleSummary(n.schedule)}>
                  {scheduleText(n.schedule)}
                </td>
                <td className="col-menu" onClick={(e) => e.stopPropagation()}>
                  <Menu items={items} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
