import { Confirm } from '../../../blocks/Dialog';
import { Badge } from '../../../blocks/controls';
import { Menu, type MenuItem } from '../../../blocks/Menu';
import { plural, t } from '../../../i18n';
import { regText } from '../sip/trunk';
import type { TelnyxStatus } from '../types';
import type { NumbersWorld } from '../world';
import { retryCarrier, useCarrierActions } from './carrierActions';
import { RefusedNote } from './RefusedNote';
import { telnyxSummary } from './summary';

export function TelnyxCard({ world, status }: { world: NumbersWorld; status: TelnyxStatus }) {
  const actions = useCarrierActions('telnyx', world.telnyx.reload, world.reloadLists);
  const numbers = world.numbers.filter((n) => n.provider === 'telnyx');
  const account = world.accounts?.find((a) => a.kind === 'telnyx');
  const summary = telnyxSummary(status, numbers.length, regText(account ? world.sip[account.id] : undefined));

  const items: MenuItem[] = [];
  if (status.ready && !status.rejected) items.push({ label: t('numbers.cards.importNumbers'), onSelect: () => world.openImport('telnyx') });
  items.push({ label: t('numbers.cards.reconnect'), onSelect: actions.reconnect });
  if (status.rejected) items.push({ label: t('numbers.cards.changeAccess'), onSelect: () => world.openConnect('telnyx') });
  items.push({ label: t('numbers.cards.disconnect'), danger: true, onSelect: actions.ask });
  return (
    <div className="carrier-card" data-carrier="telnyx">
      <div className="connection-row">
        <span className="square-badge" aria-hidden="true">
          TX
        </span>
        <div className="connection-text">
          <div className="connection-name">{t('numbers.cards.telnyx')}</div>
          <div className="muted mono">{[status.key_masked, status.registrar].filter(Boolean).join(' · ')}</div>
          <div className={`carrier-summary tone-${summary.tone}`}>{summary.text}</div>
          <div className="muted">{plural('numbers.count', numbers.length)}</div>
        </div>
        <Badge tone={status.rejected ? 'danger' : 'success'}>{status.rejected ? t('numbers.cards.refused') : t('numbers.cards.connected')}</Badge>
        <Menu items={items} />
      </div>
      {status.rejected ? <RefusedNote name="Telnyx" error={status.error} onRetry={() => retryCarrier(world.telnyx.reload, world.reloadLists)} /> : null}
      <Confirm
        open={actions.confirming}
        danger
        title={t('numbers.cards.telnyxDisconnectTitle')}
        message={t('numbers.cards.telnyxDisconnectText')}
        confirmLabel={t('numbers.cards.disconnect')}
        busy={actions.busy}
        onConfirm={() => void actions.disconnect()}
        onCancel={actions.cancel}
      />
    </div>
  );
}
