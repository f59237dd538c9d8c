import { numbersCantTake, useCantTakeCalls } from '../../core/agentReadiness';
import { command, errorText } from '../../core/api';
import { useLiveStatus } from '../../core/liveStatus';
import { useLoader } from '../../core/loader';
import { useSettings } from '../../core/settings';
import { t } from '../../i18n';
import { hrefOf } from '../../frame/router';
import { type NumberItem, numbersLine, publicLine, type ServerStatus, serverLine, type StatusLine, type TunnelState } from './dashboardText';

function Line({ line }: { line: StatusLine }) {
  return (
    <li className={`status-line tone-${line.tone}`}>
      <span className="dot" aria-hidden="true" />
      <span className="selectable">{line.text}</span>
    </li>
  );
}

export function WaitingCard({ loading, listError, onRetry }: { loading: boolean; listError: unknown; onRetry: () => void }) {
  const { settings } = useSettings();
  const publicUrl = settings?.public_url ?? null;
  const server = useLiveStatus<ServerStatus>('server_status', 'server:status', true);
  const tunnel = useLiveStatus<TunnelState>('tunnel_status', 'tunnel:status', !!settings && !publicUrl);
  const numbers = useLoader(() => command<NumberItem[]>('number_list'), [], ['numbers']);
  const known = useCantTakeCalls();
  const cantTake = numbersCantTake(numbers.data, known);
  const onBackup = numbersCantTake(numbers.data, known, true);
  const nums = numbersLine(numbers.data, cantTake.length, onBackup.length);
  // Each agent that can't take calls, once, with why; so each that takes
  // them on a backup.
  const once = (list: typeof cantTake) => [...new Map(list.map((c) => [c.number.agent_id, c])).values()];
  const why = once(cantTake);
  const backups = once(onBackup);
  if (loading && listError === undefined) {
    return (
      <section className="waiting-card card" aria-busy="true">
        <p className="muted">{t('dashboard.waiting.loading')}</p>
      </section>
    );
  }
  return (
    <section className="waiting-card card" aria-labelledby="dashboard-waiting-title">
      <h2 id="dashboard-waiting-title">{t('dashboard.waiting.title')}</h2>
      <ul className="status-lines">
        {listError !== undefined ? (
          <li className="status-line tone-danger">
            <span className="dot" aria-hidden="true" />
            <span className="selectable">{t('dashboard.waiting.activeError', { error: errorText(listError) })}</span>{' '}
            <button type="button" className="button button-small" onClick={onRetry}>
              {t('common.state.tryAgain')}
            </button>
          </li>
        ) : null}
        <Line line={serverLine(server.value, server.error)} />
        {settings ? <Line line={publicLine(publicUrl, tunnel.value, tunnel.error)} /> : null}
        {nums ? <Line line={nums} /> : null}
        {why.map((c) => (
          <Line key={c.number.agent_id ?? ''} line={{ text: t('layout.availability.cantTakeWhy', { agent: c.name, reason: c.reason }), tone: 'warning' }} />
        ))}
        {backups.map((c) => (
          <Line key={`backup-${c.number.agent_id ?? ''}`} line={{ text: t('layout.availability.onBackupWhy', { agent: c.name, reason: c.reason }), tone: 'success' }} />
        ))}
      </ul>
      <div className="waiting-actions">
        <a className="button" href={hrefOf('/numbers')}>
          {t('dashboard.waiting.openNumbers')}
        </a>
        <a className="button" href={hrefOf('/agents')}>
          {t('dashboard.waiting.testAgent')}
        </a>
      </div>
    </section>
  );
}
