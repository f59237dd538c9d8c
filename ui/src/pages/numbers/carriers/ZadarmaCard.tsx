import { Confirm } from '../../../blocks/Dialog';
import { Badge } from '../../../blocks/controls';
import { Menu, type MenuItem } from '../../../blocks/Menu';
import { plural, t } from '../../../i18n';
import { zadarmaAccount } from '../numberText';
import { regText } from '../sip/trunk';
import type { ZadarmaStatus } from '../types';
import type { NumbersWorld } from '../world';
import { retryCarrier, useCarrierActions } from './carrierActions';
import { RefusedNote } from './RefusedNote';
import { zadarmaSummary } from './summary';

export function ZadarmaCard({ world, status }: { world: NumbersWorld; status: ZadarmaStatus }) {
  const actions = useCarrierActions('zadarma', world.zadarma.reload, world.reloadLists);
  const account = zadarmaAccount(world.accounts);
  const numbers = world.numbers.filter((n) => n.provider === 'zadarma' || (account && n.sip_account_id === account.id));
  const summary = zadarmaSummary(status, numbers.length, regText(account ? world.sip[account.id] : undefined));
  const head = [status.sip_login && status.registrar ? `${status.sip_login}@${status.registrar}` : status.sip_login, status.key_masked].filter(Boolean).join(' · ');

  const items: MenuItem[] = [];
  if (status.key_masked) {
    if (status.ready && !status.rejected) items.push({ label: t('numbers.cards.importNumbers'), onSelect: () => world.openImport('zadarma') });
  } else {
    items.push({ label: t('numbers.trunk.addNumber'), disabled: !account, onSelect: () => account && world.openDid(account) });
  }
  if (status.ready) items.push({ label: t('numbers.cards.reconnect'), onSelect: actions.reconnect });
  items.push({ label: t('numbers.cards.changeDetails'), onSelect: () => world.openConnect('zadarma') });
  items.push({ label: t('numbers.cards.disconnect'), danger: true, onSelect: actions.ask });
  return (
    <div className="carrier-card" data-carrier="zadarma">
      <div className="connection-row">
        <span className="square-badge" aria-hidden="true">
          ZD
        </span>
        <div className="connection-text">
          <div className="connection-name">{t('numbers.cards.zadarma')}</div>
          <div className="muted mono">{head}</div>
          <div className={`carrier-summary tone-${summary.tone}`}>{summary.text}</div>
          <div className="muted">{plural('numbers.count', numbers.length)}</div>
        </div>
        <Badge tone={status.rejected ? 'danger' : 'success'}>{status.rejected ? t('numbers.cards.refused') : t('numbers.cards.connected')}</Badge>
        <Menu items={items} />
      </div>
      {status.rejected ? <RefusedNote name="Zadarma" error={status.error} onRetry={() => retryCarrier(world.zadarma.reload, world.reloadLists)} /> : null}
      <Confirm
        open={actions.confirming}
        danger
        title={t('numbers.cards.zadarmaDisconnectTitle')}
        message={t('numbers.cards.zadarmaDisconnectText')}
        confirmLabel={t('numbers.cards.disconnect')}
        busy={actions.busy}
        onConfirm={() => void actions.disconnect()}
        onCancel={actions.cancel}
      />
    </div>
  );
}
